// Status texts of the release client.
#pragma once

#include <string>
#include <string_view>

namespace orvel {

// The registered reason phrase for `status` ("Not Found" for 404), or ""
// for a code without one.
std::string_view standard_phrase(long status);

// The text for a final status from 400 to 599 ("HTTP status client error
// (404 Not Found) for url (...)"); `reason` is the phrase the server sent.
std::string status_error_text(long status, std::string_view reason, std::string_view url);

}  // namespace orvel

// The program's HTTP client: the release library's client with the current
// user's Internet Settings as the proxy fallback.
#pragma once

#include <expected>
#include <string>

#include <orvel/release.hpp>

namespace orvel {

std::expected<HttpClient, std::string> program_client();

}  // namespace orvel

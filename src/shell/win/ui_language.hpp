// The user's interface language as a BCP 47 tag, for the web view: the page
// picks its texts by it.
#pragma once

#include <string>

namespace orvel::shell::win {

// The first of the user's preferred interface languages ("ko-KR"); "en-US"
// when Windows names none.
std::string user_interface_language();

}  // namespace orvel::shell::win

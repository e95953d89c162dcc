// The page's preferred language from the user's locale settings. The web
// engine follows the process locale only when that locale is installed, so
// the shell tells it explicitly.
#pragma once

#include <string>
#include <string_view>

namespace orvel::shell {

// The BCP 47 tag of the first of LC_ALL, LC_MESSAGES and LANG that is set
// and not empty ("ko_KR.UTF-8" gives "ko-KR"); "en-US" when that one names
// no language ("C", "POSIX") or none is set.
std::string locale_language_tag(std::string_view lc_all, std::string_view lc_messages, std::string_view lang);

// The same, read from the process environment.
std::string environment_language_tag();

}  // namespace orvel::shell

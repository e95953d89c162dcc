#include "shell/win/ui_language.hpp"

#include <windows.h>

#include <vector>

#include "shell/win/wide_text.hpp"

namespace orvel::shell::win {

std::string user_interface_language() {
    ULONG count = 0;
    ULONG size = 0;
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 1) {
        // A list of names, each ended by a zero, the list by another.
        std::vector<wchar_t> names(size);
        if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) && names[0] != L'\0') {
            return narrow(names.data());
        }
    }
    return "en-US";
}

}  // namespace orvel::shell::win

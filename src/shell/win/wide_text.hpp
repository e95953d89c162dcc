// Text at the Windows API boundary: UTF-8 inside the program, UTF-16 outside.
#pragma once

#include <string>
#include <string_view>

#include "unicode.hpp"

namespace orvel::shell::win {

// Invalid UTF-8 becomes U+FFFD: these are our own texts, and a title or an
// answer is better shown a little wrong than not at all.
inline std::wstring wide(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

inline std::string narrow(std::wstring_view text) {
    return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace orvel::shell::win

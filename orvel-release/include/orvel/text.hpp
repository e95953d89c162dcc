// Small text helpers shared by the release library and the program.
#pragma once

#include <string_view>

namespace orvel {

// `utf8` without the Unicode White_Space characters at either end (U+0009 to
// U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). Zero-width characters such as U+200B and U+FEFF are
// not white space and stay. Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_unicode_white_space(std::string_view utf8);

}  // namespace orvel

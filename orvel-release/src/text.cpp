#include <orvel/text.hpp>

#include <array>

namespace orvel {

namespace {

// The UTF-8 encodings of the White_Space characters. Matching whole encodings
// at the ends (rather than decoding) keeps stray or truncated bytes untouched.
constexpr std::array<std::string_view, 25> white_space = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85", "\xC2\xA0",
    "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
    "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leading_white_space(std::string_view text) {
    for (std::string_view ws : white_space) {
        if (text.starts_with(ws)) return ws.size();
    }
    return 0;
}

std::size_t trailing_white_space(std::string_view text) {
    for (std::string_view ws : white_space) {
        if (text.ends_with(ws)) return ws.size();
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view utf8) {
    while (std::size_t n = leading_white_space(utf8)) utf8.remove_prefix(n);
    while (std::size_t n = trailing_white_space(utf8)) utf8.remove_suffix(n);
    return utf8;
}

}  // namespace orvel

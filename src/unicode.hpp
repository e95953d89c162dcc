// Conversions between UTF-8, which the program uses everywhere, and UTF-16,
// which the registry and the Windows API speak.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel {

inline constexpr char32_t replacement_character = U'\uFFFD';

// Little-endian UTF-16 bytes as UTF-8. An odd last byte is ignored and every
// unit that is not part of a valid character (a lone surrogate) becomes U+FFFD.
std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes);

// UTF-16 units as UTF-8, every lone surrogate replaced by U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// UTF-16 units as UTF-8; none when a lone surrogate is among them.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);

// UTF-8 as UTF-16, every invalid sequence replaced by U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// UTF-8 as UTF-16; none when the text is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16_strict(std::string_view text);

}  // namespace orvel

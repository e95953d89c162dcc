/*
 * Converts between UTF-8 and UTF-16 by decoding one character at a time into a code point and
 * encoding it again, either leniently, putting U+FFFD in place of each bad sequence, or strictly,
 * giving no result at all. Every public function goes through one of two loops:
 * utf16_units_to_utf8 reads units through an accessor, so plain UTF-16 strings and little-endian
 * byte spans share one decoder, while utf8_to_utf16_impl walks bytes. The decoders report how many
 * input units they used, and the loops advance by that, which is at least one even for bad input.
 */
#include "unicode.hpp"

namespace orvel {

namespace {

// Picks 1 to 4 bytes by code point range; e.g. U+00E9 is below 0x800, giving 0xC0|0x03 = 0xC3 and
// then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A code point of 0x10000 or more becomes a surrogate pair: for U+1F600, v = 0xF600, the high unit
// is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        const char32_t v = c - 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

struct Decoded {
    char32_t value;  // replacement_character when `valid` is false
    // Counted in input units (bytes or UTF-16 units); the loops add it to their index.
    std::size_t length;
    bool valid;
};

// One character of UTF-16 at `i`; a lone surrogate is one invalid unit.
template <typename UnitAt>
Decoded decode_utf16_at(UnitAt unit_at, std::size_t count, std::size_t i) {
    const char16_t u = unit_at(i);
    // A pair is taken only when a next unit exists and is a low surrogate; a high surrogate at the
    // end, or one followed by anything else, falls through to the single invalid unit below.
    if (is_high_surrogate(u) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
        const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                           (static_cast<char32_t>(unit_at(i + 1)) - 0xDC00);
        return {c, 2, true};
    }
    if (is_high_surrogate(u) || is_low_surrogate(u)) return {replacement_character, 1, false};
    return {u, 1, true};
}

// One character of UTF-8 at `i`. An ill-formed sequence counts as one invalid
// character as long as its longest valid beginning (the "maximal subpart"
// rule of the Unicode standard), so a broken byte never swallows the next one.
Decoded decode_utf8_at(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    if (lead < 0x80) return {lead, 1, true};

    // `need` is the number of continuation bytes; low and high bound only the first of them, since
    // that byte alone decides overlong forms, surrogates and values past U+10FFFF.
    std::size_t need = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never begin a sequence here, so each counts as one
        // invalid byte.
        return {replacement_character, 1, false};
    }

    std::size_t k = i + 1;
    for (std::size_t n = 0; n < need; ++n, ++k) {
        // A sequence cut off by the end of the text is one invalid character as long as the bytes
        // read so far; e.g. E2 82 at the very end gives length 2.
        if (k >= s.size()) return {replacement_character, k - i, false};
        const unsigned char t = b(k);
        const unsigned char lo = n == 0 ? low : 0x80;
        const unsigned char hi = n == 0 ? high : 0xBF;
        // The offending byte is not counted, so it is decoded again on its own: for F0 41 the
        // length is 1 and 0x41 then decodes as 'A'.
        if (t < lo || t > hi) return {replacement_character, k - i, false};
        c = (c << 6) | (t & 0x3F);
    }
    return {c, need + 1, true};
}

template <typename UnitAt>
std::optional<std::string> utf16_units_to_utf8(UnitAt unit_at, std::size_t count, bool strict) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count;) {
        const Decoded d = decode_utf16_at(unit_at, count, i);
        // In strict mode the first invalid character ends the whole conversion with no result.
        if (!d.valid && strict) return std::nullopt;
        append_utf8(out, d.value);
        i += d.length;
    }
    return out;
}

std::optional<std::u16string> utf8_to_utf16_impl(std::string_view text, bool strict) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode_utf8_at(text, i);
        if (!d.valid && strict) return std::nullopt;
        append_utf16(out, d.value);
        i += d.length;
    }
    return out;
}

}  // namespace

std::string utf16le_to_utf8(std::span<const std::uint8_t> bytes) {
    const auto unit_at = [&](std::size_t i) {
        // Unit i is built from byte 2i (low) and byte 2i+1 (high); the count of size / 2 means an
        // odd last byte is never read.
        return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    // The lenient path only ever returns a string, so dereferencing the optional is always valid;
    // the same holds for utf8_to_utf16.
    return *utf16_units_to_utf8(unit_at, bytes.size() / 2, false);
}

std::string utf16_to_utf8(std::u16string_view units) {
    return *utf16_units_to_utf8([&](std::size_t i) { return units[i]; }, units.size(), false);
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) {
    return utf16_units_to_utf8([&](std::size_t i) { return units[i]; }, units.size(), true);
}

std::u16string utf8_to_utf16(std::string_view text) { return *utf8_to_utf16_impl(text, false); }

std::optional<std::u16string> utf8_to_utf16_strict(std::string_view text) {
    return utf8_to_utf16_impl(text, true);
}

}  // namespace orvel

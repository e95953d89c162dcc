#include <orvel/release.hpp>
#include <orvel/text.hpp>

#include <algorithm>
#include <limits>

namespace orvel {

std::uint64_t version_part_value(std::string_view piece) {
    const std::string_view digits = trim_unicode_white_space(piece);
    if (digits.empty()) return 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        // Only ASCII digits count; anything else (letters, full-width digits,
        // inner blanks) makes the whole piece 0 rather than a partial number.
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::uint64_t> version_parts(std::string_view text) {
    // Pre-release and build suffixes play no part in the comparison.
    text = text.substr(0, text.find_first_of("-+"));
    std::vector<std::uint64_t> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        parts.push_back(version_part_value(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

std::strong_ordering compare_versions(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x <=> y;
    }
    return std::strong_ordering::equal;
}

}  // namespace orvel

/*
 * Checks the text helpers behind release versions. trim_unicode_white_space must strip listed
 * Unicode white space from both ends only, and must leave other text and broken UTF-8 as it is.
 * version_parts must split text at dots into unsigned numbers. compare_versions must order those
 * lists as if the shorter one were padded with zeros. The comparison test also checks each side's
 * parts, so a bad parse can be told apart from a bad order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orvel/release.hpp>
#include <orvel/text.hpp>

namespace orvel {
namespace {

using Parts = std::vector<std::uint64_t>;

// Turns an ordering into a word, so a failed EXPECT_STREQ shows a readable name and not the
// ordering's raw bytes.
const char* name_of(std::strong_ordering o) {
    if (o == std::strong_ordering::less) return "older";
    if (o == std::strong_ordering::greater) return "newer";
    return "equal";
}

TEST(TrimUnicodeWhiteSpace, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
    const std::vector<std::string> white_space = {
        "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680",
        "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
    };
    for (const std::string& ws : white_space) {
        // Two copies in front, one behind and one between a and b: only the ends go, so the inner
        // copy must survive.
        EXPECT_EQ(trim_unicode_white_space(ws + ws + "a" + ws + "b" + ws), "a" + ws + "b") << ws;
        EXPECT_EQ(trim_unicode_white_space(ws), "") << ws;
    }
    std::string all;
    for (const std::string& ws : white_space) all += ws;
    // Mixes one-, two- and three-byte encodings in a row at each end; all of them must come off,
    // leaving x.
    EXPECT_EQ(trim_unicode_white_space(all + "x" + all), "x");
}

TEST(TrimUnicodeWhiteSpace, KeepsWhatIsNotWhiteSpace) {
    const std::vector<std::string> kept = {
        "\u200B1\u200B",       // zero-width space
        "\uFEFF1\uFEFF",       // zero-width no-break space
        "\u180E1",             // Mongolian vowel separator, no longer white space
        "\xC2",                // a lead byte without its continuation
        "1\xE2\x80",           // a truncated U+2000
        "\x80\x80",            // stray continuation bytes
        "\xA0",                // the low byte of U+00A0 alone
        "",
    };
    // Each text, including cut-off or stray UTF-8 bytes and the empty text, must come back
    // unchanged, so trimming may never remove part of a multi-byte sequence.
    for (const std::string& text : kept) EXPECT_EQ(trim_unicode_white_space(text), text);
}

TEST(VersionParts, ReadsTextsIntoNumberLists) {
    // A piece holding any non-digit reads as 0 (v1, 2a, 1 2), and so does an empty piece. A + or -
    // ends the list, so 1.2+3-4 gives 1,2. A value above 18446744073709551615 reads as 0, while
    // leading zeros do not count towards that limit.
    const std::vector<std::pair<std::string, Parts>> cases = {
        {"1.4.2", {1, 4, 2}},
        {"007.010", {7, 10}},
        {"1.", {1, 0}},
        {".1", {0, 1}},
        {".", {0, 0}},
        {"", {0}},
        {"1-2.3", {1}},
        {"+5", {0}},
        {"1.-2", {1, 0}},
        {"1.2+3-4", {1, 2}},
        {"v1.2", {0, 2}},
        {"2a.3", {0, 3}},
        {"\t1\n.\u00A02\u3000", {1, 2}},
        {"1 2.3", {0, 3}},
        {"\u200B1", {0}},
        {"\uFF11.2", {0, 2}},  // full-width digit one
        {"18446744073709551615", {18446744073709551615u}},
        {"18446744073709551616", {0}},
        {"99999999999999999999.1", {0, 1}},
        {"0000000000000000000000018446744073709551615", {18446744073709551615u}},
    };
    // The text is quoted so that white space at its ends stays visible in a failure message.
    for (const auto& [text, parts] : cases) EXPECT_EQ(version_parts(text), parts) << '"' << text << '"';
}

TEST(CompareVersions, FollowsTheWorkedExamples) {
    struct Case {
        std::string first;
        Parts first_parts;
        std::string second;
        Parts second_parts;
        std::strong_ordering order;
    };
    // For example, 2.0+build.7 reads as 2,0 and loses to 2,0,1, because the missing third part
    // counts as 0. The last case fails if the parts were compared as signed numbers.
    const std::vector<Case> cases = {
        {"1.2", {1, 2}, "1.2.0", {1, 2, 0}, std::strong_ordering::equal},
        {"1.10", {1, 10}, "1.9", {1, 9}, std::strong_ordering::greater},
        {"2.0-beta", {2, 0}, "2.0", {2, 0}, std::strong_ordering::equal},
        {"2.0+build.7", {2, 0}, "2.0.1", {2, 0, 1}, std::strong_ordering::less},
        {"rel1.5", {0, 5}, "0.5", {0, 5}, std::strong_ordering::equal},
        {" 1 . 2 ", {1, 2}, "1.2", {1, 2}, std::strong_ordering::equal},
        {"1..2", {1, 0, 2}, "1.0.2", {1, 0, 2}, std::strong_ordering::equal},
        {"", {0}, "0.0", {0, 0}, std::strong_ordering::equal},
        {"", {0}, "0.0.1", {0, 0, 1}, std::strong_ordering::less},
        {"3.1a", {3, 0}, "3", {3}, std::strong_ordering::equal},
        {"18446744073709551616.1", {0, 1}, "0.1", {0, 1}, std::strong_ordering::equal},
        {"1.2.3.4.5", {1, 2, 3, 4, 5}, "1.2.3.4", {1, 2, 3, 4}, std::strong_ordering::greater},
        // Beyond the examples: pre-releases, a missing installed version, unsigned order.
        {"2.0-rc1", {2, 0}, "2.0", {2, 0}, std::strong_ordering::equal},
        {"", {0}, "0.0.0.0.1", {0, 0, 0, 0, 1}, std::strong_ordering::less},
        {"18446744073709551615", {18446744073709551615u}, "9223372036854775808", {9223372036854775808u},
         std::strong_ordering::greater},
    };
    for (const Case& c : cases) {
        const Parts a = version_parts(c.first);
        const Parts b = version_parts(c.second);
        EXPECT_EQ(a, c.first_parts) << '"' << c.first << '"';
        EXPECT_EQ(b, c.second_parts) << '"' << c.second << '"';
        EXPECT_STREQ(name_of(compare_versions(a, b)), name_of(c.order)) << c.first << " vs " << c.second;
        // The comparison is antisymmetric: swapping the sides reverses the result.
        EXPECT_STREQ(name_of(compare_versions(b, a)), name_of(0 <=> c.order)) << c.second << " vs " << c.first;
    }
}

}  // namespace
}  // namespace orvel

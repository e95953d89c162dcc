/*
 * Tests parse_latest, which reads a manifest body into a Latest record and reports every failure
 * with the one text "error decoding response body". Two forms are read: an object holding the five
 * required keys in any order plus optional notes and date, and a positional array of five to seven
 * items. Each body is written as a string and turned into bytes by parse. Most objects come from
 * with_required, which wraps the five required members and an extra tail, so that a case changes
 * one thing only. Kept values are held to strict rules on type, number form, text encoding and
 * depth, while values under unknown keys need only be well-formed JSON.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orvel/release.hpp>

#include "support/release_fixture.hpp"

namespace orvel {
namespace {

// Copies the text into the byte vector that parse_latest reads, so that every body can be written
// as a string literal; NUL bytes inside the text survive because string_view carries its length.
std::expected<Latest, std::string> parse(std::string_view text) {
    const std::vector<std::uint8_t> body = test::bytes_of(text);
    return parse_latest(body);
}

// 1 + 85 + 2 = 88 characters, the length of 64 bytes in padded standard Base64, so these look like
// a real SHA-512 digest and signature; the parser keeps them as given, and other tests pass the
// bare texts "d" and "s".
const std::string digest = "S" + std::string(85, 'A') + "==";
const std::string sig = "G" + std::string(85, 'B') + "==";

// The five required keys, for building objects with one thing changed.
std::string required_members() {
    return R"("version":"1.4.2","file":"orvel-pdf-1.4.2.exe","size":1024,"sha512":")" + digest +
           R"(","signature":")" + sig + R"(")";
}

// The extra text must start with its own comma; with an empty extra the result is the smallest
// valid object.
std::string with_required(std::string_view extra) {
    return "{" + required_members() + std::string(extra) + "}";
}

// nested_arrays(3) gives "[[[]]]", three levels of arrays and nothing else.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// "channel" appears twice with different values and holds nested objects and null, all skipped;
// absent notes read as JSON null and an absent date as an empty string.
TEST(ParseLatest, ReadsTheObjectFormInAnyOrderSkippingUnknownKeys) {
    const auto latest = parse(R"({"channel":{"name":"stable","weights":[1,2,{"x":null}]},)"
                              R"("signature":")" + sig + R"(","size":1024,"sha512":")" + digest +
                              R"(","file":"orvel-pdf-1.4.2.exe","version":"1.4.2","channel":7})");
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->version, "1.4.2");
    EXPECT_EQ(latest->file, "orvel-pdf-1.4.2.exe");
    EXPECT_EQ(latest->size, 1024u);
    EXPECT_EQ(latest->sha512, digest);
    EXPECT_EQ(latest->signature, sig);
    EXPECT_TRUE(latest->notes.is_null());
    EXPECT_EQ(latest->date, "");
}

TEST(ParseLatest, KeepsNotesAndDate) {
    const auto latest = parse(with_required(R"(,"notes":{"en":["faster",{"k":1.5}],"n":-3},"date":"2026-03-01")"));
    ASSERT_TRUE(latest) << latest.error();
    EXPECT_EQ(latest->notes, nlohmann::json::parse(R"({"en":["faster",{"k":1.5}],"n":-3})"));
    EXPECT_EQ(latest->date, "2026-03-01");
}

// Both ends of the unsigned 64-bit range are read exactly; one past the top, 18446744073709551616,
// is among the rejected cases below.
TEST(ParseLatest, ReadsTheUnsignedSixtyFourBitRangeOfSize) {
    for (const auto& [text, value] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"0", 0}, {"18446744073709551615", 18446744073709551615u}}) {
        const auto latest = parse(R"({"version":"1","file":"f","size":)" + text + R"(,"sha512":"d","signature":"s"})");
        ASSERT_TRUE(latest) << text;
        EXPECT_EQ(latest->size, value);
    }
}

// The items are taken in the order version, file, size, sha512, signature; a sixth item is the
// notes and a seventh the date, and a null sixth item leaves the notes null.
TEST(ParseLatest, ReadsThePositionalForm) {
    const std::string head = R"(["1.4.2","orvel-pdf-1.4.2.exe",1024,")" + digest + R"(",")" + sig + R"(")";

    const auto five = parse(head + "]");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->version, "1.4.2");
    EXPECT_EQ(five->file, "orvel-pdf-1.4.2.exe");
    EXPECT_EQ(five->size, 1024u);
    EXPECT_EQ(five->sha512, digest);
    EXPECT_EQ(five->signature, sig);
    EXPECT_TRUE(five->notes.is_null());
    EXPECT_EQ(five->date, "");

    const auto six = parse(head + R"(,{"en":"x"}])");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->notes, nlohmann::json::parse(R"({"en":"x"})"));
    EXPECT_EQ(six->date, "");

    const auto seven = parse(head + R"(,null,"2026-03-01"])");
    ASSERT_TRUE(seven);
    EXPECT_TRUE(seven->notes.is_null());
    EXPECT_EQ(seven->date, "2026-03-01");
}

TEST(ParseLatest, DecodesEscapesInKeysAndValues) {
    const auto latest = parse(R"({"\u0076ersion":"\ud83d\ude00 \u00e9\n","file":"a\/b","size":1,)"
                              R"("sha512":"d","signature":"s"})");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->version, "\xF0\x9F\x98\x80 \xC3\xA9\n");
    EXPECT_EQ(latest->file, "a/b");
}

// Only space, tab, carriage return and line feed count as white space; a form feed or a no-break
// space after the value is rejected below.
TEST(ParseLatest, AllowsJsonWhiteSpaceAroundTheValue) {
    EXPECT_TRUE(parse(" \t\r\n" + with_required("") + "\r\n"));
    EXPECT_TRUE(parse(with_required("") + "\n \t"));
}

// The reader allows 127 levels of arrays and objects, the manifest's own being
// the first; only the notes are held to it.
TEST(ParseLatest, LimitsTheNestingOfNotesOnly) {
    // The manifest object is the first level, so 126 arrays reach the limit of 127 and 127 arrays
    // go one past it.
    EXPECT_TRUE(parse(with_required(R"(,"notes":)" + nested_arrays(126))));
    EXPECT_FALSE(parse(with_required(R"(,"notes":)" + nested_arrays(127))));
    // 126 objects, each holding the next under "a", reach the same 127 levels as the arrays above.
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 126; ++i) s += R"({"a":)";
        s += "1";
        s += std::string(126, '}');
        return s;
    }();
    EXPECT_TRUE(parse(with_required(R"(,"notes":)" + deep_objects)));

    // In the positional form the outer array is the first level, so the same counts hold for a
    // sixth item.
    const std::string head = R"(["1","f",1,"d","s",)";
    EXPECT_TRUE(parse(head + nested_arrays(126) + "]"));
    EXPECT_FALSE(parse(head + nested_arrays(127) + "]"));

    // A skipped value nests far deeper without running out of stack.
    EXPECT_TRUE(parse(with_required(R"(,"extra":)" + nested_arrays(500000))));
}

// Unknown keys may repeat freely, whereas a repeated required key, notes or date is refused even
// when both values are equal, as the cases below show.
TEST(ParseLatest, UnknownKeysMayRepeatWithAnyValue) {
    EXPECT_TRUE(parse(with_required(R"(,"x":1,"x":"two","x":[3],"x":{"x":null},"x":true,"x":-1.5e3)")));
}

// Numbers beyond a double's range and escapes that leave a surrogate unpaired
// are well-formed JSON: where a value is skipped they are allowed.
TEST(ParseLatest, SkippedValuesMayHoldWhatNoKeptValueCan) {
    // The last extra puts a skipped number beyond a double next to kept notes and date, to show
    // that skipping it does not disturb the values read after it.
    const std::vector<std::string> extras = {
        R"(,"x":1e400)",
        R"(,"x":-1E+400)",
        R"(,"x":123456789012345678901234567890123456789012345678901234567890e300)",
        R"(,"x":1e-400)",
        R"(,"x":"\ud800")",
        R"(,"x":"a\udc00\ud83d\ude00\ud800\ud800")",
        R"(,"x":["\udfff",{"\ud800":2e999,"y":[-1e400]}])",
        R"(,"x":1e400,"notes":{"n":1.5e300},"date":"2026")",
    };
    for (const std::string& extra : extras) {
        const auto latest = parse(with_required(extra));
        ASSERT_TRUE(latest) << extra;
        EXPECT_EQ(latest->size, 1024u) << extra;
        EXPECT_EQ(latest->version, "1.4.2") << extra;
    }
    // Null notes and a seventh item show the positional form skipping nothing while still reading
    // the size.
    const auto positional = parse(R"(["1","f",7,"d","s",null,"2026"])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->size, 7u);
}

TEST(ParseLatest, RejectsUnreadableManifestsWithOneText) {
    // The UTF-8 byte-order mark; a body that starts with it is refused rather than stripped.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string req = required_members();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty body", ""},
        {"white space only", " \r\n\t"},
        {"byte-order mark", bom + with_required("")},
        {"followed by a letter", with_required("") + "x"},
        {"followed by a second object", with_required("") + "{}"},
        // The JSON parser alone would stop reading at a NUL byte.
        {"followed by a NUL and a letter", with_required("") + std::string("\0x", 2)},
        {"followed by a NUL and a second object", with_required("") + std::string("\0{}", 3)},
        {"followed by a NUL alone", with_required("") + std::string(1, '\0')},
        {"array followed by a NUL", R"(["1","f",1,"d","s"])" + std::string("\0]", 2)},
        {"NUL inside a string", R"({"version":"1)" + std::string(1, '\0') + R"(","file":"f","size":1,"sha512":"d","signature":"s"})"},
        {"followed by a form feed", with_required("") + "\f"},
        {"followed by a no-break space", with_required("") + "\xC2\xA0"},
        {"comment after", with_required("") + "// done"},
        {"html page", "<html><body>Not here</body></html>"},
        {"a string", R"("1.4.2")"},
        {"a number", "1024"},
        {"null", "null"},
        {"empty object", "{}"},
        {"trailing comma", with_required(",")},
        {"date null", with_required(R"(,"date":null)")},
        {"date number", with_required(R"(,"date":20260301)")},
        {"version null", R"({"version":null,"file":"f","size":1,"sha512":"d","signature":"s"})"},
        {"version number", R"({"version":1,"file":"f","size":1,"sha512":"d","signature":"s"})"},
        {"file object", R"({"version":"1","file":{},"size":1,"sha512":"d","signature":"s"})"},
        {"signature array", R"({"version":"1","file":"f","size":1,"sha512":"d","signature":["s"]})"},
        {"size text", R"({"version":"1","file":"f","size":"1024","sha512":"d","signature":"s"})"},
        {"size null", R"({"version":"1","file":"f","size":null,"sha512":"d","signature":"s"})"},
        {"size 1.0", R"({"version":"1","file":"f","size":1.0,"sha512":"d","signature":"s"})"},
        {"size -1", R"({"version":"1","file":"f","size":-1,"sha512":"d","signature":"s"})"},
        {"size -0", R"({"version":"1","file":"f","size":-0,"sha512":"d","signature":"s"})"},
        {"size 1e3", R"({"version":"1","file":"f","size":1e3,"sha512":"d","signature":"s"})"},
        {"size 1E3", R"({"version":"1","file":"f","size":1E3,"sha512":"d","signature":"s"})"},
        {"size 2^64", R"({"version":"1","file":"f","size":18446744073709551616,"sha512":"d","signature":"s"})"},
        {"size +1", R"({"version":"1","file":"f","size":+1,"sha512":"d","signature":"s"})"},
        {"size 01", R"({"version":"1","file":"f","size":01,"sha512":"d","signature":"s"})"},
        {"version twice with equal values", with_required(R"(,"version":"1.4.2")")},
        {"version twice through an escape", with_required(R"(,"\u0076ersion":"1.4.2")")},
        {"notes twice as null", with_required(R"(,"notes":null,"notes":null)")},
        {"date twice", with_required(R"(,"date":"a","date":"a")")},
        {"key of another case only", R"({"Version":"1","file":"f","size":1,"sha512":"d","signature":"s"})"},
        {"lone high surrogate", R"({"version":"\ud800","file":"f","size":1,"sha512":"d","signature":"s"})"},
        {"lone low surrogate", R"({"version":"1","file":"\udc00x","size":1,"sha512":"d","signature":"s"})"},
        {"reversed surrogate pair", R"({"version":"\ude00\ud83d","file":"f","size":1,"sha512":"d","signature":"s"})"},
        {"invalid utf-8 byte", "{\"version\":\"1\xFF\",\"file\":\"f\",\"size\":1,\"sha512\":\"d\",\"signature\":\"s\"}"},
        {"overlong utf-8", "{\"version\":\"\xC0\xAF\",\"file\":\"f\",\"size\":1,\"sha512\":\"d\",\"signature\":\"s\"}"},
        {"notes beyond a double", with_required(R"(,"notes":1e400)")},
        {"notes holding a number beyond a double", with_required(R"(,"notes":{"a":[-1e400]})")},
        {"notes with an unpaired surrogate", with_required(R"(,"notes":["\ud800"])")},
        {"notes key with an unpaired surrogate", with_required(R"(,"notes":{"\udc00":1})")},
        {"date with an unpaired surrogate", with_required(R"(,"date":"\udfff")")},
        {"size beyond a double", R"({"version":"1","file":"f","size":1e400,"sha512":"d","signature":"s"})"},
        {"array with size beyond a double", R"(["1","f",1e400,"d","s"])"},
        {"array with notes beyond a double", R"(["1","f",1,"d","s",1e400])"},
        {"array with file holding an unpaired surrogate", R"(["1","\ud800",1,"d","s"])"},
        {"utf-8 encoded surrogate", "{\"version\":\"\xED\xA0\x80\",\"file\":\"f\",\"size\":1,\"sha512\":\"d\",\"signature\":\"s\"}"},
        {"raw control character", "{\"version\":\"1\x01\",\"file\":\"f\",\"size\":1,\"sha512\":\"d\",\"signature\":\"s\"}"},
        {"unknown key with a malformed value", with_required(R"(,"x":[1,])")},
        {"truncated", with_required("").substr(0, 40)},
        {"array of four", R"(["1","f",1,"d"])"},
        {"array of eight", R"(["1","f",1,"d","s",null,"2026",0])"},
        {"array of eight ending in a container", R"(["1","f",1,"d","s",null,"2026",[]])"},
        {"empty array", "[]"},
        {"array with size as text", R"(["1","f","1","d","s"])"},
        {"array with version null", R"([null,"f",1,"d","s"])"},
        {"array with date null", R"(["1","f",1,"d","s",null,null])"},
        {"array with an object as file", R"(["1",{},1,"d","s"])"},
    };
    // Every refusal must carry the same text, so a caller cannot tell the cases apart from the
    // error alone.
    for (const auto& [name, text] : cases) {
        const auto latest = parse(text);
        ASSERT_FALSE(latest) << name;
        EXPECT_EQ(latest.error(), "error decoding response body") << name;
    }
    // Each pass removes one required key: the minimal object is parsed, the key is erased and the
    // rest dumped back. nlohmann::json keeps object keys sorted by default, so the dumped order
    // differs from the literal, which the object form allows anyway.
    for (std::string_view key : {"version", "file", "size", "sha512", "signature"}) {
        nlohmann::json doc = nlohmann::json::parse(with_required(""));
        doc.erase(std::string(key));
        EXPECT_FALSE(parse(doc.dump())) << "without " << key;
    }
}

// A round trip through the fixture's own writers, in both the object and the positional form, to
// keep the test manifests and the reader in step.
TEST(ParseLatest, ReadsWhatTheFixtureWrites) {
    const std::vector<std::uint8_t> installer = test::bytes_of("MZ installer bytes");
    Latest written = test::latest_for("2.0.1", "orvel-image-2.0.1.exe", installer, test::test_image_key());
    // The first pass uses the record as latest_for made it; the second adds notes holding
    // non-ASCII text and a date, and keeps them for the rest of the loop.
    for (bool with_extras : {false, true}) {
        if (with_extras) {
            written.notes = nlohmann::json::parse(R"({"ko":"수정","en":["fix"]})");
            written.date = "2026-12-01";
        }
        // Both writers get the same record, so any difference between the two forms shows up as a
        // failed comparison for that text.
        for (const std::string& text : {test::latest_json(written), test::latest_json_array(written)}) {
            const auto read = parse(text);
            ASSERT_TRUE(read) << text;
            EXPECT_EQ(read->version, written.version);
            EXPECT_EQ(read->file, written.file);
            EXPECT_EQ(read->size, installer.size());
            EXPECT_EQ(read->sha512, written.sha512);
            EXPECT_EQ(read->signature, written.signature);
            EXPECT_EQ(read->notes, written.notes);
            EXPECT_EQ(read->date, written.date);
        }
    }
}

}  // namespace
}  // namespace orvel

// Version texts: reading never fails and gives one number per piece, and the
// comparison is reflexive, antisymmetric and transitive, with trailing zeros
// never mattering. The input holds up to three texts, split at NUL bytes.
#include <orvel/release.hpp>

#include <algorithm>
#include <compare>
#include <vector>

#include "fuzz_check.hpp"

namespace {

using orvel::fuzz::require;
using Parts = std::vector<std::uint64_t>;

// A short name for the library comparison; every property below is stated through it.
std::strong_ordering compare(const Parts& a, const Parts& b) { return orvel::compare_versions(a, b); }

void check_one(std::string_view text) {
    const Parts parts = orvel::version_parts(text);
    // Only the text before the first '-' or '+' is numbered. When neither occurs, find_first_of
    // returns npos and min keeps the whole text; for example "1.2-rc.3" keeps "1.2", which has one
    // dot and so two parts.
    const std::string_view kept = text.substr(0, std::min(text.find_first_of("-+"), text.size()));
    require(parts.size() == static_cast<std::size_t>(std::ranges::count(kept, '.')) + 1,
            "one number per piece of the text before any '-' or '+'");
    require(compare(parts, parts) == std::strong_ordering::equal, "a list equals itself");

    Parts padded = parts;
    // For example [1,2] becomes [1,2,0,0,0], which must still compare equal to [1,2].
    padded.insert(padded.end(), 3, 0);
    require(compare(parts, padded) == std::strong_ordering::equal, "trailing zeros never matter");
    // Checked only for texts with no '-' or '+', because ".0" added after such a suffix would fall
    // in the part that is ignored.
    if (kept.size() == text.size()) {
        // padded without its last two elements is parts plus one zero. For "1.2" that is [1,2,0],
        // which is what "1.2.0" must read as.
        require(orvel::version_parts(std::string(text) + ".0") == Parts(padded.begin(), padded.end() - 2),
                "a text with \".0\" added reads as one more zero");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> texts;
    std::string_view rest = orvel::fuzz::text_of({data, size});
    // Splits at no more than the first two NULs. Whatever remains, NULs included, becomes the last
    // text, so there are always one to three texts.
    while (texts.size() < 2 && rest.find('\0') != std::string_view::npos) {
        texts.push_back(rest.substr(0, rest.find('\0')));
        rest.remove_prefix(texts.back().size() + 1);
    }
    texts.push_back(rest);

    std::vector<Parts> lists;
    for (const auto text : texts) {
        check_one(text);
        lists.push_back(orvel::version_parts(text));
    }
    for (const auto& a : lists) {
        for (const auto& b : lists) {
            // 0 <=> x reverses an ordering: less becomes greater, and equal stays equal.
            require(compare(a, b) == (0 <=> compare(b, a)), "a against b is the reverse of b against a");
            Parts b_padded = b;
            b_padded.push_back(0);
            require(compare(a, b) == compare(a, b_padded), "a zero added to one side changes nothing");
            for (const auto& c : lists) {
                // Every triple is checked, including ones that repeat the same list.
                if (compare(a, b) != std::strong_ordering::greater && compare(b, c) != std::strong_ordering::greater) {
                    require(compare(a, c) != std::strong_ordering::greater, "the order is transitive");
                }
            }
        }
    }
    return 0;
}

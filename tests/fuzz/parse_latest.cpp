// The strict latest.json reader: any bytes give a record or the one text for
// an unreadable manifest, and every record it accepts, written back in either
// form, reads back identical.
#include <orvel/release.hpp>

#include "fuzz_check.hpp"
#include "support/release_fixture.hpp"

namespace {

bool same(const orvel::Latest& a, const orvel::Latest& b) {
    return a.version == b.version && a.file == b.file && a.size == b.size && a.sha512 == b.sha512 &&
           a.signature == b.signature && a.notes == b.notes && a.date == b.date;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvel::fuzz::require;
    const auto latest = orvel::parse_latest({data, size});
    if (!latest) {
        require(latest.error() == "error decoding response body", "an unreadable manifest has the one error text");
        return 0;
    }
    for (const std::string& written : {orvel::test::latest_json(*latest), orvel::test::latest_json_array(*latest)}) {
        const auto again = orvel::parse_latest(orvel::fuzz::bytes_of(written));
        require(again.has_value(), "a record written back reads");
        require(same(*again, *latest), "a record written back reads back identical");
    }
    return 0;
}

// The installer URL, the manifest's "file" resolved against the manifest's
// https URL: it is an http or https URL with a host unless "file" is itself an
// absolute URL of another scheme (which the HTTP client then refuses), and its
// text parses back to the URL the client will request (the fragment, never
// sent, aside: an empty one is dropped). The manifest URLs are built in, so the
// input's first byte picks one of a few such URLs and the rest is "file".
#include "url_resolve.hpp"

#include <array>

#include "fuzz_check.hpp"

namespace {

constexpr std::array<std::string_view, 4> manifest_urls = {
    "https://downloads.orvel.example/pdf/latest.json",
    "https://downloads.orvel.example/image/stable/latest.json?channel=1#top",
    "https://127.0.0.1:8443/latest.json",
    "https://[::1]/a/b/",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orvel::fuzz::require;
    if (size == 0) return 0;
    const std::string_view base = manifest_urls[data[0] % manifest_urls.size()];
    const std::string_view reference = orvel::fuzz::text_of({data + 1, size - 1});

    const auto url = orvel::resolve_url(base, reference);
    if (!url) return 0;
    const std::string_view scheme = orvel::url_scheme(*url);
    if (scheme != "http" && scheme != "https") {
        const auto own = orvel::parse_absolute_url(reference);
        require(own.has_value() && *own == *url, "another scheme comes only from an absolute reference of its own");
        return 0;
    }
    require(!orvel::url_host(*url).empty(), "an http or https URL has a host");
    const auto again = orvel::parse_absolute_url(*url);
    const auto requested = [](std::string_view u) { return u.substr(0, u.find('#')); };
    require(again.has_value() && requested(*again) == requested(*url), "the URL's text parses back to itself");
    return 0;
}

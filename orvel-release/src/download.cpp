// The installer download: bounded by the manifest's size, held in one buffer
// reserved up front, reported through a throttled progress callback, and
// handed back only once verify_installer has accepted it.

#include <new>

#include <orvel/release.hpp>

#include "http_request.hpp"
#include "url_resolve.hpp"
#include "trailing_digest.hpp"
#include "verify_digest.hpp"

namespace orvel {

namespace {
constexpr std::uint64_t max_installer_size = 1073741824;  // 1 GiB
}

std::expected<std::vector<std::uint8_t>, std::string> download_installer(HttpClient& client,
                                                                         std::string_view manifest_url,
                                                                         const Latest& latest,
                                                                         std::string_view public_key,
                                                                         const Progress& progress) {
    const std::uint64_t size = latest.size;
    if (size < 1 || size > max_installer_size) return std::unexpected("unexpected size " + std::to_string(size));

    const auto url = resolve_url(manifest_url, latest.file);
    if (!url) return std::unexpected(url.error());

    std::vector<std::uint8_t> buffer;
    // Reserved once at the declared size, so a body of that size is never
    // copied while it arrives.
    try {
        buffer.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("out of memory"));
    }
    std::uint64_t last_reported = 0;
    const std::uint64_t step = size / 200;
    bool too_large = false;
    // Hashed behind the receiver as the pieces arrive: after the last byte
    // only the signature check is left. The signature itself is checked over
    // the buffer.
    TrailingSha512 digest(buffer.data());

    HttpRequest request;
    request.url = *url;
    // No overall limit, as an installer may take long on a slow link; but its
    // head, which is small, must come within the stall window.
    request.head_limit = client_limits(client).stall;
    request.on_body = [&](std::span<const std::uint8_t> piece) {
        const std::uint64_t received = buffer.size() + piece.size();
        if (received > size) {
            // The piece that crosses the size is not stored: the download is
            // rejected either way, and storing it would reallocate (and copy)
            // a buffer of up to 1 GiB, under the hashing thread's feet.
            too_large = true;
            return false;
        }
        buffer.insert(buffer.end(), piece.begin(), piece.end());
        digest.extend(buffer.size());
        if (received == size || received - last_reported >= step) {
            last_reported = received;
            if (progress) progress(received, size);
        }
        return true;
    };

    const auto outcome = http_get(client, request);
    if (too_large) return std::unexpected(std::string("download is larger than latest.json says"));
    if (!outcome) return std::unexpected(outcome.error());

    if (auto verified = verify_installer_digested(buffer, digest.finish(), latest, public_key); !verified)
        return std::unexpected("verify: " + verified.error());
    return buffer;
}

}  // namespace orvel

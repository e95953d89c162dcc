/*
 * Registers on a LoopbackServer the routes that fixed_routes.hpp lists, building each body from
 * the same constants so the serving and testing sides agree. One manifest JSON, built once, backs
 * the plain, redirected, padded, trickled and unusable-redirect routes. Each status case gets an
 * error page plus a redirect to it. The 1000 installer bytes back the download routes, which
 * differ only in chunking, truncation and pacing.
 */
#include "support/fixed_routes_server.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "support/fixed_routes.hpp"
#include "support/release_fixture.hpp"

namespace orvel::test {

namespace {

// Each piece goes out as its own chunk in chunked encoding, with no delay between them.
Response chunks(std::vector<std::string> pieces) {
    Response r;
    r.pieces = std::move(pieces);
    r.chunked = true;
    return r;
}

}  // namespace

void add_fixed_routes(LoopbackServer& server) {
    using namespace std::chrono_literals;
    const std::string manifest_json =
        latest_json(latest_for("1.4.2", "setup.exe", bytes_of("installer"), test_pdf_key()));
    server.route(std::string(fixed::manifest), text_response(manifest_json));
    server.redirect_chain(std::string(fixed::ten_redirects), fixed::ten_hops, std::string(fixed::manifest));
    server.redirect_chain(std::string(fixed::eleven_redirects), fixed::eleven_hops, std::string(fixed::manifest));
    // The Location is an unterminated IPv6 literal, so it cannot be parsed as a URL, while the
    // body still carries the manifest.
    Response moved = redirect_response("http://[::1");
    moved.body = manifest_json;
    server.route(std::string(fixed::unusable_redirect), moved);
    // Space padding brings the body to exactly manifest_limit, 1,048,576 bytes, and the next route
    // is one byte longer. This relies on manifest_json being shorter than the limit.
    server.route(std::string(fixed::mebibyte_manifest),
                 text_response(manifest_json + std::string(fixed::manifest_limit - manifest_json.size(), ' ')));
    server.route(std::string(fixed::oversized_manifest),
                 text_response(manifest_json + std::string(fixed::manifest_limit - manifest_json.size() + 1, ' ')));
    Response silent;
    silent.never_answer = true;
    server.route(std::string(fixed::silent), silent);
    server.route(std::string(fixed::trickling_manifest), trickle_response(manifest_json, 4, 100ms));

    for (const auto& c : fixed::status_cases) {
        // A reason is set only when the case gives one. An empty reason replaces the standard
        // phrase with nothing; nullopt leaves respond to use standard_reason.
        Response r = text_response("<html>error page</html>", c.status);
        if (c.reason) r.reason = std::string(*c.reason);
        server.route(fixed::status_final(c.name), r);
        server.route(fixed::status_start(c.name), redirect_response(fixed::status_final(c.name)));
    }

    const std::string bytes = fixed::installer_bytes();
    server.route(std::string(fixed::whole_installer), text_response(bytes));
    std::vector<std::string> ones;
    // 1000 one-character strings, so the chunked response sends 1000 chunks of 1 byte.
    for (char b : bytes) ones.emplace_back(1, b);
    server.route(std::string(fixed::byte_pieces), chunks(std::move(ones)));
    server.route(std::string(fixed::one_byte_more), chunks({bytes, "x"}));
    server.route(std::string(fixed::one_byte_short), text_response(bytes.substr(0, bytes.size() - 1)));
    Response cut = text_response(bytes);
    cut.cut_after = 400;
    server.route(std::string(fixed::cut_off), cut);
    // 50 pieces of 20 bytes with 49 gaps of 4 s, about 196 s in all; the next route sends 1000
    // single bytes 100 ms apart, about 100 s.
    server.route(std::string(fixed::stalling), trickle_response(bytes, 20, 4000ms));
    server.route(std::string(fixed::trickling), trickle_response(bytes, 1, 100ms));
    server.route(std::string(fixed::slow_head), slow_head_response(bytes, 40'000, 200, 50ms));
}

}  // namespace orvel::test

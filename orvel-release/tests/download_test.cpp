// download_installer against loopback servers, and the URL resolution it
// relies on.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <orvel/release.hpp>

#include "../src/http_limits.hpp"
#include "../src/url_resolve.hpp"
#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"
#include "support/test_ca.hpp"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::Response;
using test::ScopedEnv;

// Each proxy variable, in both cases, and SSL_CERT_DIR are given no value, and SSL_CERT_FILE
// points at the test CA's PEM. Requests then go straight to the loopback servers, and TLS trusts
// only the test CA.
test::EnvValues clean_environment() {
    test::EnvValues env;
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "NO_PROXY", "no_proxy", "SSL_CERT_DIR"})
        env.emplace_back(name, std::nullopt);
    env.emplace_back("SSL_CERT_FILE", test::test_ca().ca_pem_path());
    return env;
}

// Turns the downloaded bytes into a string so they compare directly with Release::bytes.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A fixed, non-repeating letter pattern, so each size always gives the same bytes and the same
// digest and signature. For example, i=0 gives 'a', i=1 gives 'h', and i=26 gives (182+1)%26=1,
// which is 'b'.
std::string installer_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// The body a route serves, together with the Latest entry that describes exactly those bytes.
struct Release {
    std::string bytes;
    Latest latest;
};

// The Latest entry is built from the bytes and the test PDF key for version "2.0.1". The default
// relative file name resolves next to whatever manifest URL a test uses.
Release release_of(std::size_t n, std::string file = "setup.exe") {
    Release r{installer_bytes(n), {}};
    r.latest = test::latest_for("2.0.1", file, test::bytes_of(r.bytes), test::test_pdf_key());
    return r;
}

// The public half of the same test PDF key that release_of signs with, so verification passes
// unless a test substitutes another key.
std::string key() { return test::test_pdf_key().public_key_text(); }

// The body as chunks: each reaches the client as its own piece.
Response chunked(std::vector<std::string> pieces) {
    Response r;
    r.pieces = std::move(pieces);
    r.chunked = true;
    return r;
}

using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Members are built in declaration order, so the environment is already clean when each test makes
// a client. The fixture's limits are 1000 ms for connect and manifest and 5000 ms for stall,
// restored when the test ends.
class DownloadTest : public ::testing::Test {
protected:
    ScopedEnv env_{clean_environment()};
    ScopedHttpLimits limits_{{.connect = 1000ms, .manifest = 1000ms, .stall = 5000ms}};

    // Each call builds a fresh client from release_client under the scoped environment.
    HttpClient client() {
        auto c = release_client();
        EXPECT_TRUE(c.has_value());
        return std::move(*c);
    }

    // Progress pairs (received, total) are appended to `calls` when a vector is given and dropped
    // otherwise. The key is always the signing key's public half.
    std::expected<std::vector<std::uint8_t>, std::string> download(const std::string& manifest_url,
                                                                   const Latest& latest, Calls* calls = nullptr) {
        auto c = client();
        return download_installer(c, manifest_url, latest, key(), [calls](std::uint64_t received, std::uint64_t total) {
            if (calls) calls->emplace_back(received, total);
        });
    }
};

// The manifest sits under /pdf/, so "setup.exe" must be fetched as /pdf/setup.exe. Exactly one
// request shows the manifest itself is not read again. The final progress pair is (5000, 5000).
TEST_F(DownloadTest, DownloadsNextToTheManifestOverHttps) {
    LoopbackServer server(test::test_ca());
    const auto release = release_of(5000);
    server.route("/pdf/setup.exe", test::text_response(release.bytes));
    Calls calls;
    auto bytes = download(server.url("/pdf/latest.json"), release.latest, &calls);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(text_of(*bytes), release.bytes);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>(5000, 5000)));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("User-Agent"), "orvel-setup/0.0.0");
    EXPECT_FALSE(requests[0].header("Cache-Control").has_value());
}

// Each size is refused before any connection: 0, one byte over 1 GiB (1073741825), and the largest
// uint64. The error text carries the size, and the connection count stays 0.
TEST_F(DownloadTest, SizeOutsideTheBoundFetchesNothing) {
    LoopbackServer server;
    server.route("/setup.exe", test::text_response("x"));
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1073741825}, std::uint64_t{18446744073709551615u}}) {
        Latest latest = release_of(1).latest;
        latest.size = size;
        EXPECT_EQ(download(server.url("/latest.json"), latest).error(), "unexpected size " + std::to_string(size));
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

// Both ends of the range pass the size check: 1 byte downloads and verifies, and 1073741824
// (exactly 1 GiB) goes on to a request.
TEST_F(DownloadTest, SizesAtTheBoundsAreAccepted) {
    LoopbackServer server;
    const auto one = release_of(1);
    server.route("/setup.exe", test::text_response(one.bytes));
    EXPECT_EQ(text_of(download(server.url("/latest.json"), one.latest).value()), one.bytes);

    // 1 GiB passes the bound; the missing file is what stops it.
    Latest gib = one.latest;
    gib.size = 1073741824;
    gib.file = "missing.exe";
    EXPECT_EQ(download(server.url("/latest.json"), gib).error(),
              "HTTP status client error (404 Not Found) for url (" + server.url("/missing.exe") + ")");
}

// Below 200 bytes, size/200 is 0, so every piece reports. Pieces of 1, 7, 30, 2 and 60 bytes give
// the running totals 1, 8, 38, 40 and 100.
TEST_F(DownloadTest, ProgressAfterEveryPieceBelow200Bytes) {
    LoopbackServer server;
    const auto release = release_of(100);
    const std::string& b = release.bytes;
    server.route("/setup.exe", chunked({b.substr(0, 1), b.substr(1, 7), b.substr(8, 30), b.substr(38, 2), b.substr(40)}));
    Calls calls;
    ASSERT_TRUE(download(server.url("/latest.json"), release.latest, &calls).has_value());
    EXPECT_EQ(calls, (Calls{{1, 100}, {8, 100}, {38, 100}, {40, 100}, {100, 100}}));
}

// Progress is reported once at least size/200 bytes have arrived since the last report, and always
// at the final byte. With 1000 bytes in 1-byte pieces, that is every 5 bytes from 5 to 1000.
TEST_F(DownloadTest, ProgressThrottledToSteps) {
    struct Case {
        std::size_t size;
        std::size_t piece;
        std::vector<std::uint64_t> expected;
    };
    std::vector<std::uint64_t> every_five;
    for (std::uint64_t i = 5; i <= 1000; i += 5) every_five.push_back(i);
    const std::vector<Case> cases = {
        {1000, 1, every_five},
        // size / 200 = 5; pieces of 3 bytes report at 6, 12, ... and at the end.
        {1000, 3, {}},
        // size / 200 = 1 from 200 bytes on: every 2-byte piece reports.
        {200, 2, {}},
    };
    // Cases without a listed expectation compute it with the same rule. For 1000 bytes in pieces
    // of 3, 3 is below the step of 5, so reports come at 6, 12, …, 996. The last piece gives 999,
    // only 3 past 996, so nothing is reported there, and then 1000 is reported as the end.
    for (auto c : cases) {
        if (c.expected.empty()) {
            std::uint64_t last = 0;
            // std::min caps the last total at the size when the size is not a multiple of the
            // piece length.
            for (std::uint64_t received = c.piece;; received = std::min<std::uint64_t>(received + c.piece, c.size)) {
                if (received == c.size || received - last >= c.size / 200) {
                    c.expected.push_back(received);
                    last = received;
                }
                if (received == c.size) break;
            }
        }
        LoopbackServer server;
        const auto release = release_of(c.size);
        std::vector<std::string> pieces;
        // The final substr is simply shorter when the size does not divide evenly into pieces.
        for (std::size_t i = 0; i < c.size; i += c.piece) pieces.push_back(release.bytes.substr(i, c.piece));
        server.route("/setup.exe", chunked(pieces));
        Calls calls;
        ASSERT_TRUE(download(server.url("/latest.json"), release.latest, &calls).has_value());
        std::vector<std::uint64_t> received;
        for (const auto& [r, total] : calls) {
            received.push_back(r);
            EXPECT_EQ(total, c.size);
        }
        EXPECT_EQ(received, c.expected) << c.size << " in pieces of " << c.piece;
    }
}

// The full body arrives first and is reported as (1000, 1000). Only the extra "x" piece then
// pushes the total past the declared size and ends the download.
TEST_F(DownloadTest, OnePieceBeyondTheSizeFailsAfterTheFinalProgress) {
    LoopbackServer server;
    const auto release = release_of(1000);
    server.route("/setup.exe", chunked({release.bytes, "x"}));
    Calls calls;
    auto result = download(server.url("/latest.json"), release.latest, &calls);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "download is larger than latest.json says");
    EXPECT_EQ(calls, (Calls{{1000, 1000}}));
}

// 999 + 2 = 1001 overshoots, so the crossing piece is refused before it is counted. No 1000 is
// ever reported, only (999, 1000).
TEST_F(DownloadTest, APieceCrossingTheSizeFailsWithoutReachingIt) {
    LoopbackServer server;
    const auto release = release_of(1000);
    server.route("/setup.exe", chunked({release.bytes.substr(0, 999), "yz"}));
    Calls calls;
    EXPECT_EQ(download(server.url("/latest.json"), release.latest, &calls).error(),
              "download is larger than latest.json says");
    EXPECT_EQ(calls, (Calls{{999, 1000}}));
}

// A body shorter than declared is caught by verification, whose errors carry the "verify: "
// prefix. An empty body produces no progress call at all, while the short body's last report is
// 999.
TEST_F(DownloadTest, ShortAndEmptyBodiesFailTheSizeCheck) {
    LoopbackServer server;
    const auto release = release_of(1000);
    server.route("/empty.exe", test::text_response(""));
    server.route("/short.exe", test::text_response(release.bytes.substr(0, 999)));
    Latest latest = release.latest;

    latest.file = "empty.exe";
    Calls calls;
    EXPECT_EQ(download(server.url("/latest.json"), latest, &calls).error(), "verify: size 0 != 1000");
    EXPECT_TRUE(calls.empty());

    latest.file = "short.exe";
    calls.clear();
    EXPECT_EQ(download(server.url("/latest.json"), latest, &calls).error(), "verify: size 999 != 1000");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, 999u);
}

// Flipping one bit at byte 150 leaves the size right but changes the digest. That holds whether
// the body comes whole or in 7-byte pieces 1 ms apart. The untouched file then checked against the
// test image key passes the digest but fails the signature.
TEST_F(DownloadTest, VerificationFailuresCarryThePrefix) {
    LoopbackServer server;
    const auto release = release_of(300);
    std::string tampered = release.bytes;
    tampered[150] ^= 1;
    server.route("/good.exe", test::text_response(release.bytes));
    server.route("/tampered.exe", test::text_response(tampered));
    Latest latest = release.latest;
    latest.file = "tampered.exe";
    EXPECT_EQ(download(server.url("/latest.json"), latest).error(), "verify: sha512 mismatch");

    // The digest is taken piece by piece while the body arrives.
    test::Response in_pieces;
    for (std::size_t at = 0; at < tampered.size(); at += 7) in_pieces.pieces.push_back(tampered.substr(at, 7));
    in_pieces.piece_delay = std::chrono::milliseconds(1);
    server.route("/tampered-pieces.exe", in_pieces);
    latest.file = "tampered-pieces.exe";
    EXPECT_EQ(download(server.url("/latest.json"), latest).error(), "verify: sha512 mismatch");

    latest.file = "good.exe";
    auto c = client();
    EXPECT_EQ(download_installer(c, server.url("/latest.json"), latest, test::test_image_key().public_key_text(), {})
                  .error(),
              "verify: signature mismatch");
}

// The callback's exception becomes the body-decoding error text, and a second download on the same
// client still succeeds.
TEST_F(DownloadTest, AThrowingProgressCallbackEndsTheDownloadCleanly) {
    // The exception must not unwind through libcurl's C frames.
    LoopbackServer server;
    const auto release = release_of(300);
    server.route("/setup.exe", test::text_response(release.bytes));
    auto c = client();
    auto result = download_installer(c, server.url("/latest.json"), release.latest, key(),
                                     [](std::uint64_t, std::uint64_t) { throw std::runtime_error("sink gone"); });
    EXPECT_EQ(result.error(), "error decoding response body");
    // The client stays usable.
    EXPECT_TRUE(download_installer(c, server.url("/latest.json"), release.latest, key(), {}).has_value());
}

// A body cut after 400 of 1000 bytes ends as a transfer error rather than reaching the size check.
TEST_F(DownloadTest, BodyCutOffIsADecodingError) {
    LoopbackServer server;
    const auto release = release_of(1000);
    Response cut = test::text_response(release.bytes);
    cut.cut_after = 400;
    server.route("/setup.exe", cut);
    EXPECT_EQ(download(server.url("/latest.json"), release.latest).error(), "error decoding response body");
}

// Two requests in all, the redirect and the 404, show the redirect was followed and the failure
// not retried. The error names the redirect's target, not the first URL.
TEST_F(DownloadTest, MissingInstallerNamesItsFinalUrlAndIsNotRetried) {
    LoopbackServer server;
    server.route("/pdf/setup.exe", test::redirect_response("/mirror/setup.exe"));
    const auto release = release_of(100);
    EXPECT_EQ(download(server.url("/pdf/latest.json"), release.latest).error(),
              "HTTP status client error (404 Not Found) for url (" + server.url("/mirror/setup.exe") + ")");
    EXPECT_EQ(server.request_count(), 2u);
}

// An absolute file URL sends the download straight to the other host, so the manifest host sees no
// connection. The Host header keeps the non-default port.
TEST_F(DownloadTest, AbsoluteFileUrlOnAnotherHost) {
    LoopbackServer manifest_host;
    LoopbackServer file_host;
    auto release = release_of(800);
    release.latest.file = file_host.url_for_host("localhost", "/files/setup.exe");
    file_host.route("/files/setup.exe", test::text_response(release.bytes));
    auto bytes = download(manifest_host.url("/pdf/latest.json"), release.latest);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(text_of(*bytes), release.bytes);
    EXPECT_EQ(manifest_host.connection_count(), 0u);
    EXPECT_EQ(file_host.requests().at(0).header("Host"), "localhost:" + std::to_string(file_host.port()));
}

// The fallback answers every path, so only the request target recorded by the server is checked. A
// backslash becomes a slash, and the outer blanks and newline are stripped. Inner spaces are
// encoded as %20 in both path and query, and "%2E%2E" counts as ".." and climbs out of /pdf/.
TEST_F(DownloadTest, FileNameIsResolvedTheWayTheStandardReadsIt) {
    LoopbackServer server;
    const auto release = release_of(100);
    server.set_fallback([&](const test::RecordedRequest&) { return test::text_response(release.bytes); });
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sub\\setup.exe", "/pdf/sub/setup.exe"},
        {" setup 2.exe?v=1 2\n", "/pdf/setup%202.exe?v=1%202"},
        {"%2E%2E/setup.exe", "/setup.exe"},
    };
    for (const auto& [file, target] : cases) {
        server.clear_requests();
        Latest latest = release.latest;
        latest.file = file;
        ASSERT_TRUE(download(server.url("/pdf/latest.json"), latest).has_value()) << file;
        EXPECT_EQ(server.requests().at(0).target, target) << file;
    }
}

// Parser failures keep the parser's own text. A manifest URL with no scheme has no base to resolve
// against, and 99999 is outside the port range. ftp and the non-hierarchical schemes parse, but
// the client rejects them with its builder error.
TEST_F(DownloadTest, UnresolvableUrlsGiveTheParserText) {
    const auto release = release_of(10);
    Latest latest = release.latest;
    EXPECT_EQ(download("latest.json", latest).error(), "relative url without a base");
    latest.file = "https://host.test:99999/setup.exe";
    EXPECT_EQ(download("https://downloads.orvel.test/latest.json", latest).error(), "invalid port number");
    latest.file = "ftp://127.0.0.1/setup.exe";
    EXPECT_EQ(download("https://downloads.orvel.test/latest.json", latest).error(),
              "builder error for url (ftp://127.0.0.1/setup.exe)");
    // URLs of other schemes parse; it is the client that refuses them.
    for (const std::string file : {"mailto:installer@orvel.test", "data:application/octet-stream,MZ", "urn:x:y"}) {
        latest.file = file;
        EXPECT_EQ(download("https://downloads.orvel.test/latest.json", latest).error(),
                  "builder error for url (" + file + ")");
    }
}

// Overrides the fixture's limits so a stall means fewer than 1,024 bytes in 1.5 s.
TEST_F(DownloadTest, NoOverallTimeLimitButAStallLimit) {
    // The stall limit here: fewer than 1,024 bytes in 1.5 s.
    ScopedHttpLimits limits({.connect = 1000ms, .manifest = 1000ms, .stall = 1500ms});
    LoopbackServer server;
    // Four seconds in all, far beyond the manifest limit, at 10,000 bytes a second.
    const auto large = release_of(40'000);
    // 40,000 bytes in ten 4,000-byte pieces 400 ms apart come to 4 s in all. Every 1.5 s window
    // still carries far more than 1,024 bytes.
    server.route("/slow.exe", test::trickle_response(large.bytes, 4'000, 400ms));
    server.route("/slow.json", test::text_response(test::latest_json(large.latest)));

    const auto release = release_of(40);
    // A byte every 100 ms: never silent for long, but far too slow.
    server.route("/trickles.exe", test::trickle_response(release.bytes, 1, 100ms));
    // Twenty bytes and then 4 s of silence, which is longer than the stall window.
    server.route("/stalls.exe", test::trickle_response(release.bytes, 20, 4000ms));
    Response silent;
    silent.never_answer = true;
    server.route("/silent.exe", silent);
    server.route("/latest.json", test::text_response(test::latest_json(release.latest)));

    {
        // As in an install run: the manifest read's limit must not stay on
        // the client for the download that follows it.
        Latest latest = large.latest;
        latest.file = "slow.exe";
        auto c = client();
        // The manifest read on this client runs under the 1000 ms manifest limit. The 4 s download
        // that follows on the same client succeeds only if that limit was not left in place.
        ASSERT_TRUE(fetch_latest(c, server.url("/slow.json")).has_value());
        auto bytes = download_installer(c, server.url("/slow.json"), latest, key(), {});
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
    }

    Latest latest = release.latest;
    for (const char* file : {"trickles.exe", "stalls.exe"}) {
        SCOPED_TRACE(file);
        latest.file = file;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(test::failure_of(download(server.url("/latest.json"), latest)), "error decoding response body");
        // Both bodies would need about 4 s to finish. Stopping within 3.5 s shows the stall rule
        // cut them off, not the end of the body.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
    }

    latest.file = "silent.exe";
    const auto start = std::chrono::steady_clock::now();
    // With no response head ever sent, the failure is reported as a sending error for the file's
    // URL.
    EXPECT_EQ(download(server.url("/latest.json"), latest).error(),
              "error sending request for url (" + server.url("/silent.exe") + ")");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);

    // A head of header lines at 4,000 bytes a second, well above the stall
    // rule, that would take ten seconds: not done within the window, it is
    // cut as a request never answered.
    server.route("/slow-head.exe", test::slow_head_response(release.bytes, 40'000, 200, 50ms));
    latest.file = "slow-head.exe";
    EXPECT_EQ(test::failure_of(download(server.url("/latest.json"), latest)),
              "error sending request for url (" + server.url("/slow-head.exe") + ")");
}

// --- URL resolution ----------------------------------------------------------

TEST(UrlResolution, MatchesTheStandardsResults) {
    // Each reference is resolved against this base, whose directory is /pdf/stable/.
    const std::string base = "https://downloads.orvel.test/pdf/stable/latest.json";
    struct Case {
        std::string reference;
        std::string expected;
    };
    // Some cases to note. ".." cannot climb above the root, and default ports are dropped. Host
    // and scheme are lowercased while path case is kept. A same-scheme "https:setup.exe" stays
    // relative to the base. Tabs and newlines vanish anywhere, while outer spaces and controls are
    // trimmed. Existing escapes keep their case, and new ones are uppercase. An encoded "%2f" is
    // no separator, so "%2e%2e%2f" is not a dot segment. 0x7f.1 reads as IPv4 127.0.0.1.
    const std::vector<Case> cases = {
        {"setup.exe", "https://downloads.orvel.test/pdf/stable/setup.exe"},
        {"./setup.exe", "https://downloads.orvel.test/pdf/stable/setup.exe"},
        {"../setup.exe", "https://downloads.orvel.test/pdf/setup.exe"},
        {"../../../../setup.exe", "https://downloads.orvel.test/setup.exe"},
        {"/files/setup.exe", "https://downloads.orvel.test/files/setup.exe"},
        {"//mirror.orvel.test/setup.exe", "https://mirror.orvel.test/setup.exe"},
        {"https://Mirror.ORVEL.test:443/Setup.exe", "https://mirror.orvel.test/Setup.exe"},
        {"http://mirror.orvel.test:80/setup.exe", "http://mirror.orvel.test/setup.exe"},
        {"https://mirror.orvel.test:8443", "https://mirror.orvel.test:8443/"},
        {"HTTPS://mirror.orvel.test/x", "https://mirror.orvel.test/x"},
        {"http:mirror.orvel.test/x", "http://mirror.orvel.test/x"},
        {"https:setup.exe", "https://downloads.orvel.test/pdf/stable/setup.exe"},
        {"https:/files/setup.exe", "https://downloads.orvel.test/files/setup.exe"},
        {"https:\\\\mirror.orvel.test\\x", "https://mirror.orvel.test/x"},
        {"\\\\mirror.orvel.test\\setup.exe", "https://mirror.orvel.test/setup.exe"},
        {"win\\setup.exe", "https://downloads.orvel.test/pdf/stable/win/setup.exe"},
        {"setup.exe?a\\b", "https://downloads.orvel.test/pdf/stable/setup.exe?a\\b"},
        {"", "https://downloads.orvel.test/pdf/stable/latest.json"},
        {"#notes", "https://downloads.orvel.test/pdf/stable/latest.json#notes"},
        {"?v=2", "https://downloads.orvel.test/pdf/stable/latest.json?v=2"},
        {" \t setup.exe \n\x01", "https://downloads.orvel.test/pdf/stable/setup.exe"},
        {"set\tup\n.e\rxe", "https://downloads.orvel.test/pdf/stable/setup.exe"},
        {"my setup.exe", "https://downloads.orvel.test/pdf/stable/my%20setup.exe"},
        {"setup.exe?channel=a b", "https://downloads.orvel.test/pdf/stable/setup.exe?channel=a%20b"},
        {"setup.exe?q='x'", "https://downloads.orvel.test/pdf/stable/setup.exe?q=%27x%27"},
        {"setup.exe#a b", "https://downloads.orvel.test/pdf/stable/setup.exe#a%20b"},
        {"s%c3%a9.exe", "https://downloads.orvel.test/pdf/stable/s%c3%a9.exe"},
        {"s\xc3\xa9.exe", "https://downloads.orvel.test/pdf/stable/s%C3%A9.exe"},
        {"a`{}|^.exe", "https://downloads.orvel.test/pdf/stable/a%60%7B%7D|^.exe"},
        {"%2e%2e/setup.exe", "https://downloads.orvel.test/pdf/setup.exe"},
        {".%2E/setup.exe", "https://downloads.orvel.test/pdf/setup.exe"},
        {"%2e/setup.exe", "https://downloads.orvel.test/pdf/stable/setup.exe"},
        {"%2e%2e%2fsetup.exe", "https://downloads.orvel.test/pdf/stable/%2e%2e%2fsetup.exe"},
        {"https://0x7f.1/x", "https://127.0.0.1/x"},
        {"https://[0:0::1]/x", "https://[::1]/x"},
        // No scheme before these colons, so they stay in the path.
        {"1x://mirror.orvel.test/setup.exe", "https://downloads.orvel.test/pdf/stable/1x://mirror.orvel.test/setup.exe"},
        {"-x:setup.exe", "https://downloads.orvel.test/pdf/stable/-x:setup.exe"},
        {"https:2x:setup.exe", "https://downloads.orvel.test/pdf/stable/2x:setup.exe"},
        {"setup.exe?x:y", "https://downloads.orvel.test/pdf/stable/setup.exe?x:y"},
    };
    // ASSERT stops at the first reference that fails to resolve and reports the parser's error
    // with it.
    for (const auto& c : cases) {
        const auto resolved = resolve_url(base, c.reference);
        ASSERT_TRUE(resolved.has_value()) << c.reference << ": " << resolved.error();
        EXPECT_EQ(*resolved, c.expected) << "reference: " << c.reference;
    }
}

// Refused inputs are a URL without a scheme, an empty host, port 65536 (one above the largest), a
// space in the host, and a DEL character after a host reached through extra slashes. The last
// check shows trimming, lowercasing, dropping the default port, removing "a/.." and keeping the
// fragment.
TEST(UrlResolution, Failures) {
    EXPECT_FALSE(parse_absolute_url("latest.json").has_value());
    EXPECT_FALSE(parse_absolute_url("https://").has_value());
    EXPECT_FALSE(resolve_url("https://h.test/latest.json", "https://h.test:65536/x").has_value());
    EXPECT_FALSE(resolve_url("https://h.test/latest.json", "https://bad host/x").has_value());
    EXPECT_FALSE(resolve_url("https://h.test/latest.json", "///x\x7f").has_value());
    EXPECT_EQ(parse_absolute_url("  HTTPS://Downloads.Orvel.TEST:443/a/../latest.json#x ").value(),
              "https://downloads.orvel.test/latest.json#x");
}

}  // namespace
}  // namespace orvel

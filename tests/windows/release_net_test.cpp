// The release library's client on Windows (libcurl with Schannel) against the
// fixed answers of the Linux-side release server: redirects, status texts,
// time limits, the size bound and the progress throttle give the same results
// and texts as on Linux. Each case runs over plain HTTP and over HTTPS through
// the CONNECT proxy. Trust is not tested here: Wine's Schannel checks no
// certificate.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <orvel/release.hpp>

#include "http_limits.hpp"
#include "site.hpp"
#include "support.hpp"
#include "support/fixed_routes.hpp"

namespace orvel {
namespace {

using namespace std::chrono_literals;
namespace fixed = test::fixed;

using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Over HTTP the client talks to the plain server directly; over HTTPS it asks
// the proxy for the test host, and the proxy tunnels to the HTTPS server.
struct Scheme {
    const char* name;
    bool https;
};
const Scheme schemes[] = {{"http", false}, {"https", true}};

class ReleaseClient : public testing::TestWithParam<Scheme> {
protected:
    void SetUp() override {
        servers_ = test::servers();
        ASSERT_TRUE(servers_) << "the release server's variables are missing: run the tests through "
                                 "scripts/test-windows";
        for (const wchar_t* name : {L"ALL_PROXY", L"all_proxy", L"HTTP_PROXY", L"http_proxy", L"NO_PROXY",
                                    L"no_proxy", L"HTTPS_PROXY", L"https_proxy"}) {
            const std::wstring_view n(name);
            const bool proxied = GetParam().https && (n == L"HTTPS_PROXY" || n == L"https_proxy");
            environment_.push_back(std::make_unique<test::ScopedEnvironment>(
                name, proxied ? std::optional<std::wstring>(wide(test::proxy_url(servers_->proxy))) : std::nullopt));
        }
    }

    std::string url(std::string_view path) const {
        if (GetParam().https) return "https://downloads.orvel.test" + std::string(path);
        return "http://127.0.0.1:" + std::to_string(servers_->http) + std::string(path);
    }

    // A client that cannot be built ends the test (GoogleTest reports the
    // exception) rather than letting it use an empty result.
    HttpClient client() {
        auto c = release_client();
        if (!c) throw std::runtime_error("no client: " + c.error());
        return std::move(*c);
    }

    std::optional<test::Servers> servers_;
    std::vector<std::unique_ptr<test::ScopedEnvironment>> environment_;
    // The manifest limit is kept apart from the others, so that a timeout
    // shows which limit fired.
    ScopedHttpLimits limits_{{.connect = 1000ms, .manifest = 1500ms, .stall = 5000ms}};
};

INSTANTIATE_TEST_SUITE_P(Schemes, ReleaseClient, testing::ValuesIn(schemes),
                         [](const auto& scheme) { return std::string(scheme.param.name); });

TEST_P(ReleaseClient, TenRedirectsAreFollowedAndAnEleventhFails) {
    auto c = client();
    const auto followed = fetch_latest(c, url(std::string(fixed::ten_redirects) + "/0"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->version, "1.4.2");
    EXPECT_EQ(fetch_latest(c, url(std::string(fixed::eleven_redirects) + "/0")).error(),
              "error following redirect for url (" + url(std::string(fixed::eleven_redirects) + "/10") + ")");
}

// They name the trust store of OpenSSL programs; Schannel keeps to the
// system's store, and a CA file or folder handed to it would decide instead.
TEST_P(ReleaseClient, TheLinuxTrustStoreVariablesAreNotRead) {
    const test::ScopedEnvironment file(L"SSL_CERT_FILE", L"C:\\no-such-folder\\ca.pem");
    const test::ScopedEnvironment folder(L"SSL_CERT_DIR", L"C:\\no-such-folder");
    auto c = client();
    const auto latest = fetch_latest(c, url(fixed::manifest));
    EXPECT_TRUE(latest) << latest.error();
}

TEST_P(ReleaseClient, ARedirectToNoUsableUrlFailsTheRedirect) {
    auto c = client();
    EXPECT_EQ(fetch_latest(c, url(fixed::unusable_redirect)).error(),
              "error following redirect for url (" + url(fixed::unusable_redirect) + ")");
}

TEST_P(ReleaseClient, AManifestBodyIsReadToOneMebibyteAndNoFurther) {
    auto c = client();
    const auto at_limit = fetch_latest(c, url(fixed::mebibyte_manifest));
    EXPECT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(fetch_latest(c, url(fixed::oversized_manifest)).error(), "error decoding response body");
}

TEST_P(ReleaseClient, StatusErrorsNameCodeReasonAndFinalUrl) {
    for (const auto& s : fixed::status_cases) {
        auto c = client();
        EXPECT_EQ(fetch_latest(c, url(fixed::status_start(s.name))).error(),
                  std::string(s.expected) + " for url (" + url(fixed::status_final(s.name)) + ")")
            << s.name;
    }
}

TEST_P(ReleaseClient, ManifestLimitBeforeTheHeadAndDuringTheBody) {
    struct Case {
        std::string_view path;
        std::string expected;
    };
    const Case cases[] = {
        {fixed::silent, "error sending request for url (" + url(fixed::silent) + ")"},
        {fixed::trickling_manifest, "error decoding response body"},
    };
    for (const auto& c : cases) {
        auto client_ = client();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fetch_latest(client_, url(c.path)).error(), c.expected);
        // Never before the limit.
        EXPECT_GE(seconds_since(start), 1.4) << c.path;
    }
}

TEST_P(ReleaseClient, ConnectionLimitAppliesToAProxyTunnelThatNeverOpens) {
    if (!GetParam().https) GTEST_SKIP() << "a tunnel is only asked for https URLs";
    const test::ScopedEnvironment dead(L"HTTPS_PROXY", wide(test::proxy_url(servers_->dead_proxy)));
    const ScopedHttpLimits limits({.connect = 800ms, .manifest = 10'000ms, .stall = 10'000ms});
    auto c = client();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch_latest(c, url(fixed::manifest)).error(),
              "error sending request for url (" + url(fixed::manifest) + ")");
    EXPECT_GE(seconds_since(start), 0.7);
    const Latest latest = test::latest_for("2.0.1", "setup.exe", test::bytes_of("installer"), test::test_pdf_key());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(download_installer(c, url(fixed::manifest), latest, test::test_pdf_key().public_key_text(), {}).error(),
              "error sending request for url (" + url("/net/setup.exe") + ")");
    EXPECT_GE(seconds_since(start), 0.7);
}

TEST_P(ReleaseClient, DownloadsKeepToTheSizeAndReportProgressInSteps) {
    // A transfer moving fewer than 1,024 bytes in 1.5 s is given up.
    const ScopedHttpLimits limits({.connect = 1000ms, .manifest = 1500ms, .stall = 1500ms});
    std::vector<std::uint64_t> every_five;
    for (std::uint64_t i = 5; i <= fixed::installer_size; i += 5) every_five.push_back(i);
    struct Case {
        std::string_view path;
        std::string expected_error;             // "" for success
        std::vector<std::uint64_t> progress;    // every report; empty: not checked
        std::uint64_t last_progress = 0;         // the last report; 0: not checked
    };
    const std::vector<Case> cases = {
        {fixed::whole_installer, "", {1000}},
        {fixed::byte_pieces, "", every_five},
        {fixed::one_byte_more, "download is larger than latest.json says", {1000}},
        {fixed::one_byte_short, "verify: size 999 != 1000", {}, 999},
        {fixed::cut_off, "error decoding response body", {}},
        {fixed::stalling, "error decoding response body", {}},
        {fixed::trickling, "error decoding response body", {}},
        {fixed::slow_head, "error sending request for url (" + url(fixed::slow_head) + ")", {}},
        {"/net/dl/missing.exe", "HTTP status client error (404 Not Found) for url (" + url("/net/dl/missing.exe") + ")",
         {}},
    };
    const std::string bytes = fixed::installer_bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        const std::string file(c.path.substr(std::string_view("/net/").size()));
        const Latest latest = test::latest_for("2.0.1", file, test::bytes_of(bytes), test::test_pdf_key());
        Calls calls;
        auto client_ = client();
        const auto got = download_installer(client_, url(fixed::manifest), latest,
                                            test::test_pdf_key().public_key_text(),
                                            [&](std::uint64_t received, std::uint64_t total) {
                                                calls.emplace_back(received, total);
                                            });
        if (c.expected_error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(std::string(got->begin(), got->end()), bytes);
        } else {
            EXPECT_EQ(test::failure_of(got), c.expected_error);
        }
        if (!c.progress.empty()) {
            std::vector<std::uint64_t> received;
            for (const auto& [r, total] : calls) {
                received.push_back(r);
                EXPECT_EQ(total, fixed::installer_size);
            }
            EXPECT_EQ(received, c.progress);
        }
        if (c.last_progress != 0) {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().first, c.last_progress);
        }
    }
}

TEST_P(ReleaseClient, SizesOutsideTheBoundAreRefusedBeforeAnyRequest) {
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1073741825}}) {
        Latest latest = test::latest_for("2.0.1", "dl/whole.exe", test::bytes_of("x"), test::test_pdf_key());
        latest.size = size;
        auto c = client();
        EXPECT_EQ(download_installer(c, url(fixed::manifest), latest, test::test_pdf_key().public_key_text(), {})
                      .error(),
                  "unexpected size " + std::to_string(size));
    }
}

}  // namespace
}  // namespace orvel

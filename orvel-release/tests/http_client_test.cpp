// The release client and fetch_latest against loopback servers: headers,
// redirects, status texts, time limits, refused schemes, proxies and TLS.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <orvel/release.hpp>

#include "../src/http_limits.hpp"
#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"
#include "support/test_ca.hpp"

namespace orvel {
namespace {

using namespace std::chrono_literals;
using test::ConnectProxy;
using test::EnvValues;
using test::LoopbackServer;
using test::Response;
using test::ScopedEnv;

// Whatever the machine sets, tests start without proxies and trust the test CA.
EnvValues clean_environment() {
    EnvValues env;
    // Upper- and lower-case spellings are listed separately because the proxy cases below show
    // that each spelling is read on its own. Clearing SSL_CERT_DIR leaves SSL_CERT_FILE, set next,
    // as the only trust location named in the environment.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "NO_PROXY", "no_proxy", "SSL_CERT_DIR"})
        env.emplace_back(name, std::nullopt);
    // This is the CA that signs the certificates of loopback servers built with test::test_ca(). A
    // test that wants the chain to fail points SSL_CERT_FILE at another CA instead.
    env.emplace_back("SSL_CERT_FILE", test::test_ca().ca_pem_path());
    return env;
}

// The manifest limit is kept well apart from the others, so that a timeout
// test shows which limit fired.
HttpLimits short_limits() { return {.connect = 1000ms, .manifest = 1500ms, .stall = 5000ms}; }

// It is built once, as a function-local static, and then shared. Every test therefore compares
// against the same version, file name and size, and the same manifest bytes come back from
// manifest_response.
const Latest& sample_latest() {
    static const Latest latest = test::latest_for("1.4.2", "setup.exe", test::bytes_of("installer"), test::test_pdf_key());
    return latest;
}

// The body is sample_latest() as JSON, so a successful fetch_latest must yield version 1.4.2 and
// the sample's size.
Response manifest_response() { return test::text_response(test::latest_json(sample_latest())); }

// An empty InternetProxySource means no system proxy settings are offered. On failure, the error
// text from release_client is streamed into the expectation's message.
HttpClient make_client(const InternetProxySource& settings = {}) {
    auto client = release_client(settings);
    EXPECT_TRUE(client.has_value()) << client.error();
    return std::move(*client);
}

// The result is fractional seconds as a double, so timing checks can bracket a limit closely. For
// example, the 1.5 s manifest limit is checked as at least 1.4 and under 3.5.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// gtest builds both members before each TEST_F body and destroys them after it, in reverse order.
// Every test in this suite therefore runs with the cleaned environment and the short limits unless
// it narrows them further inside its own scope.
class HttpClientTest : public ::testing::Test {
protected:
    ScopedEnv env_{clean_environment()};
    ScopedHttpLimits limits_{short_limits()};
};

// The same client fetches twice, so the headers must be present on every request and not only on
// the first one a client makes.
TEST_F(HttpClientTest, ManifestRequestsCarryTheClientHeadersAndNoCacheEveryTime) {
    LoopbackServer server(test::test_ca());
    server.route("/app/latest.json", manifest_response());
    auto client = make_client();
    for (int i = 0; i < 2; ++i) {
        auto latest = fetch_latest(client, server.url("/app/latest.json"));
        ASSERT_TRUE(latest.has_value()) << latest.error();
        EXPECT_EQ(latest->version, "1.4.2");
        EXPECT_EQ(latest->size, sample_latest().size);
    }
    const auto requests = server.requests();
    // Exactly two requests means one per fetch_latest call, with no retry and no extra request.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/app/latest.json");
        EXPECT_EQ(r.header("User-Agent"), "orvel-setup/0.0.0");
        // A count of one shows the header is not duplicated when the client's defaults and the
        // per-request headers are combined.
        EXPECT_EQ(r.header_count("User-Agent"), 1u);
        EXPECT_EQ(r.header("Accept"), "*/*");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache");
        EXPECT_EQ(r.header_count("Cache-Control"), 1u);
        // No Accept-Encoding is sent, so no compression is requested. This pairs with
        // ContentEncodingIsNotUndone below.
        EXPECT_FALSE(r.header("Accept-Encoding").has_value());
        EXPECT_FALSE(r.header("Cookie").has_value());
    }
}

TEST_F(HttpClientTest, CookiesAreNeverSentBack) {
    // A LoopbackServer built without a CA serves plain HTTP.
    LoopbackServer server;
    Response first = manifest_response();
    first.headers.emplace_back("Set-Cookie", "session=1; Path=/");
    server.route("/latest.json", first);
    auto client = make_client();
    ASSERT_TRUE(fetch_latest(client, server.url("/latest.json")).has_value());
    ASSERT_TRUE(fetch_latest(client, server.url("/latest.json")).has_value());
    ASSERT_EQ(server.request_count(), 2u);
    // Only the second request is checked, because only it comes after an answer that carried
    // Set-Cookie.
    EXPECT_FALSE(server.requests()[1].header("Cookie").has_value());
}

TEST_F(HttpClientTest, ContentEncodingIsNotUndone) {
    // Plain JSON labelled gzip: a client that decoded bodies would fail on it.
    LoopbackServer server;
    Response gz = manifest_response();
    // Only the header is added; the body stays the uncompressed manifest.
    gz.headers.emplace_back("Content-Encoding", "gzip");
    server.route("/latest.json", gz);
    auto client = make_client();
    auto latest = fetch_latest(client, server.url("/latest.json"));
    ASSERT_TRUE(latest.has_value()) << latest.error();
}

TEST_F(HttpClientTest, TenRedirectsAreFollowedAndAnEleventhFails) {
    LoopbackServer server;
    server.route("/latest.json", manifest_response());
    auto client = make_client();

    // Ten redirects plus the final /latest.json make the 11 requests counted below.
    const std::string ten = server.redirect_chain("/ten", 10, "/latest.json");
    auto followed = fetch_latest(client, server.url(ten));
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(server.request_count(), 11u);

    // Requests are cleared so that the next count covers only the eleven-hop chain.
    server.clear_requests();
    const std::string eleven = server.redirect_chain("/eleven", 11, "/latest.json");
    auto refused = fetch_latest(client, server.url(eleven));
    ASSERT_FALSE(refused.has_value());
    // The URL named is the one whose answer was the redirect too many.
    EXPECT_EQ(refused.error(), "error following redirect for url (" + server.url("/eleven/10") + ")");
    // Eleven requests here are all redirect hops. The client stops at the eleventh redirect and
    // never requests /latest.json.
    EXPECT_EQ(server.request_count(), 11u);
}

TEST_F(HttpClientTest, RedirectKindsAndTargets) {
    LoopbackServer server;
    server.route("/latest.json", manifest_response());
    for (int status : {301, 302, 303, 307, 308}) {
        // The relative Location "latest.json" resolves against /r301 (and the others) by replacing
        // the last path segment, which gives /latest.json.
        server.route("/r" + std::to_string(status), test::redirect_response("latest.json", status));
        // A fresh client is made for each status, so no state from an earlier redirect can carry
        // over.
        auto client = make_client();
        auto latest = fetch_latest(client, server.url("/r" + std::to_string(status)));
        EXPECT_TRUE(latest.has_value()) << status << ": " << latest.error();
    }
    // A 300 is not followed: its body is what gets read.
    server.route("/r300", test::redirect_response("latest.json", 300));
    auto client = make_client();
    EXPECT_EQ(fetch_latest(client, server.url("/r300")).error(), "error decoding response body");
}

TEST_F(HttpClientTest, ARedirectToNoUsableUrlFailsTheRedirect) {
    // Each 3xx carries a manifest as its body, so taking the 3xx itself for
    // the answer would read.
    LoopbackServer server;
    const std::string manifest = test::latest_json(sample_latest());
    // These are an unclosed IPv6 bracket, a port above 65535, and https and http with no host.
    // None of them can be turned into a request.
    const std::vector<std::string> locations = {"http://[::1", "http://127.0.0.1:99999/x", "https://", "http://"};
    for (int status : {301, 302, 303, 307, 308}) {
        for (const auto& location : locations) {
            // SCOPED_TRACE tags any failure with the status and location being tried.
            SCOPED_TRACE(std::to_string(status) + " to " + location);
            Response r = test::redirect_response(location, status);
            r.body = manifest;
            server.route("/moved", r);
            auto client = make_client();
            EXPECT_EQ(test::failure_of(fetch_latest(client, server.url("/moved"))),
                      "error following redirect for url (" + server.url("/moved") + ")");
        }
    }
}

TEST_F(HttpClientTest, StatusErrorsNameCodeReasonAndFinalUrl) {
    // Each case gives the status sent, the reason phrase on the status line, and the expected
    // error text.
    struct Case {
        int status;
        std::optional<std::string> reason;
        std::string expected;  // before " for url (...)"
    };
    // An empty or absent phrase gives the standard one where the code has one, such as 404, 425,
    // 422 and 511. Status 499 gives <unknown status code> instead. A phrase the server does send
    // is kept exactly. Codes 4xx read client error and 5xx read server error.
    const std::vector<Case> cases = {
        {404, std::nullopt, "HTTP status client error (404 Not Found)"},
        {404, "", "HTTP status client error (404 Not Found)"},
        {503, std::nullopt, "HTTP status server error (503 Service Unavailable)"},
        {404, "Nothing Here", "HTTP status client error (404 Nothing Here)"},
        {500, "Upstream Fell Over", "HTTP status server error (500 Upstream Fell Over)"},
        {499, "", "HTTP status client error (499 <unknown status code>)"},
        {599, "Custom", "HTTP status server error (599 Custom)"},
        // The phrase as sent, its spaces and case included.
        {404, " Nothing  Here ", "HTTP status client error (404  Nothing  Here )"},
        {404, "not found", "HTTP status client error (404 not found)"},
        {425, "", "HTTP status client error (425 Too Early)"},
        {422, "", "HTTP status client error (422 Unprocessable Entity)"},
        {511, "", "HTTP status server error (511 Network Authentication Required)"},
    };
    LoopbackServer server;
    for (const auto& c : cases) {
        // The HTML body shows the error comes from the status, before any attempt to decode a
        // manifest.
        Response r = test::text_response("<html>error page</html>", c.status);
        r.reason = c.reason;
        server.route("/final", r);
        // /start is rerouted on every round, so each error must name /final, the URL after the
        // redirect.
        server.route("/start", test::redirect_response("/final"));
        auto client = make_client();
        auto result = fetch_latest(client, server.url("/start"));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected + " for url (" + server.url("/final") + ")");
    }
}

TEST_F(HttpClientTest, ErrorStatusIsReportedWithoutWaitingForItsBody) {
    // The head arrives at once, the body would take far longer than the limit.
    LoopbackServer server;
    // The body arrives in pieces 200 ms apart, far beyond the 1.5 s manifest limit.
    Response r = test::trickle_response(std::string(100, 'x'), 1, 200ms);
    r.status = 404;
    server.route("/latest.json", r);
    auto client = make_client();
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch_latest(client, server.url("/latest.json"));
    // Under 1.0 s is below the 1.5 s manifest limit. So the client neither waits for the body nor
    // waits for the limit before reporting the status.
    EXPECT_LT(seconds_since(start), 1.0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "HTTP status client error (404 Not Found) for url (" + server.url("/latest.json") + ")");
}

TEST_F(HttpClientTest, BodiesThatAreNoManifest) {
    LoopbackServer server;
    // An empty body and an HTML page both fail as decoding, the same way a 300's body does.
    server.route("/empty", test::text_response(""));
    server.route("/html", test::text_response("<!doctype html><title>hi</title>"));
    auto client = make_client();
    for (const char* path : {"/empty", "/html"})
        EXPECT_EQ(fetch_latest(client, server.url(path)).error(), "error decoding response body") << path;
}

TEST_F(HttpClientTest, ManifestLimitBeforeTheHeadIsASendError) {
    LoopbackServer server;
    Response silent;
    // never_answer means no status line ever comes back, so the limit fires before the head.
    silent.never_answer = true;
    server.route("/latest.json", silent);
    auto client = make_client();
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch_latest(client, server.url("/latest.json"));
    const double elapsed = seconds_since(start);
    ASSERT_FALSE(result.has_value());
    // Before a head arrives, a timeout is reported as a send error that names the URL.
    EXPECT_EQ(result.error(), "error sending request for url (" + server.url("/latest.json") + ")");
    // The connection to loopback succeeds, so the 1.0 s connect limit cannot fire. The bounds 1.4
    // to 3.5 bracket the 1.5 s manifest limit and exclude the 5 s stall limit.
    EXPECT_GE(elapsed, 1.4);
    EXPECT_LT(elapsed, 3.5);
}

TEST_F(HttpClientTest, ManifestLimitDuringTheBodyIsADecodingError) {
    LoopbackServer server;
    // Every piece comes well within the stall limit; the whole body does not
    // fit in the manifest limit.
    server.route("/latest.json", test::trickle_response(test::latest_json(sample_latest()), 4, 100ms));
    auto client = make_client();
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch_latest(client, server.url("/latest.json"));
    const double elapsed = seconds_since(start);
    ASSERT_FALSE(result.has_value());
    // Once the head has arrived, the same manifest limit shows up as a decoding error, and the
    // message names no URL.
    EXPECT_EQ(result.error(), "error decoding response body");
    // The elapsed bounds again pick out the 1.5 s manifest limit. They exclude the 5 s stall
    // limit, which no single 100 ms gap could reach.
    EXPECT_GE(elapsed, 1.4);
    EXPECT_LT(elapsed, 3.5);
}

TEST_F(HttpClientTest, ManifestLimitCoversTheWholeRedirectChain) {
    // Each hop answers in well under the limit; together they do not.
    LoopbackServer server;
    for (int i = 0; i < 4; ++i) {
        Response hop = test::redirect_response("/hop" + std::to_string(i + 1));
        // Each hop waits 500 ms before its head. The waits fall at 0.5, 1.0, 1.5 and 2.0 s, so the
        // 1.5 s limit fires around the third or fourth hop.
        hop.head_delay = 500ms;
        server.route("/hop" + std::to_string(i), hop);
    }
    server.route("/hop4", manifest_response());
    auto client = make_client();
    auto result = fetch_latest(client, server.url("/hop0"));
    ASSERT_FALSE(result.has_value());
    // Only the /hop prefix is checked, because which hop is in flight when the limit fires depends
    // on timing near 1.5 s.
    EXPECT_TRUE(result.error().starts_with("error sending request for url (" + server.url("/hop")))
        << result.error();
}

TEST_F(HttpClientTest, AManifestBodyIsReadToOneMebibyteAndNoFurther) {
    // Trailing white space is allowed after the value, so only the size
    // limit can refuse the longer body.
    const std::string manifest = test::latest_json(sample_latest());
    // The limit is 1,048,576 bytes.
    const std::size_t limit = std::size_t{1} << 20;
    LoopbackServer server;
    for (const bool content_length : {true, false}) {
        // The padding brings the body to exactly 1,048,576 bytes whatever the manifest's own
        // length is. The next body is one byte longer.
        Response at_limit = test::text_response(manifest + std::string(limit - manifest.size(), ' '));
        Response past_limit = test::text_response(manifest + std::string(limit - manifest.size() + 1, ' '));
        // The limit must hold both when Content-Length announces the size and when it does not.
        at_limit.content_length = past_limit.content_length = content_length;
        server.route("/at.json", at_limit);
        server.route("/past.json", past_limit);
        auto client = make_client();
        auto read = fetch_latest(client, server.url("/at.json"));
        EXPECT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(test::failure_of(fetch_latest(client, server.url("/past.json"))), "error decoding response body");
    }
}

TEST_F(HttpClientTest, BodyCutOffIsADecodingError) {
    LoopbackServer server;
    Response cut = manifest_response();
    cut.cut_after = 10;
    server.route("/latest.json", cut);
    auto client = make_client();
    // A decoding error, rather than a send error, shows the cut fell after the head, within the
    // body.
    EXPECT_EQ(fetch_latest(client, server.url("/latest.json")).error(), "error decoding response body");
}

TEST_F(HttpClientTest, UnusableUrlsAreNeverFetched) {
    LoopbackServer server;  // stands where an ftp server would be
    auto client = make_client();
    // The list covers schemes other than http and https, text that is no URL, a bare path, and
    // https with no host.
    const std::vector<std::string> urls = {
        "file:///etc/passwd",
        "ftp://127.0.0.1:" + std::to_string(server.port()) + "/latest.json",
        "gopher://127.0.0.1:" + std::to_string(server.port()) + "/",
        "not a url",
        "/latest.json",
        "https://",
    };
    for (const auto& url : urls) {
        auto result = fetch_latest(client, url);
        ASSERT_FALSE(result.has_value()) << url;
        // Each of these is refused while the request is being built, so the error starts with
        // "builder error".
        EXPECT_TRUE(result.error().starts_with("builder error")) << url << ": " << result.error();
    }
    // The full form of the message includes the URL in parentheses.
    EXPECT_EQ(fetch_latest(client, "file:///etc/passwd").error(), "builder error for url (file:///etc/passwd)");
    // Zero connections shows the ftp and gopher URLs were refused even though a live server
    // listens on that port.
    EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(HttpClientTest, RedirectsToOtherSchemesAreNeverFollowed) {
    LoopbackServer ftp_stand_in;
    LoopbackServer server;
    const std::vector<std::string> targets = {
        "file:///etc/passwd",
        "ftp://127.0.0.1:" + std::to_string(ftp_stand_in.port()) + "/latest.json",
        "FILE:///etc/hostname",
    };
    auto client = make_client();
    for (const auto& target : targets) {
        server.route("/moved", test::redirect_response(target));
        auto result = fetch_latest(client, server.url("/moved"));
        ASSERT_FALSE(result.has_value()) << target;
        // As with unparseable locations, the error names the URL that redirected.
        EXPECT_EQ(result.error(), "error following redirect for url (" + server.url("/moved") + ")") << target;
    }
    EXPECT_EQ(ftp_stand_in.connection_count(), 0u);
}

TEST_F(HttpClientTest, TlsChecksTheCertificateAndTheHostName) {
    LoopbackServer server(test::test_ca());
    server.route("/latest.json", manifest_response());
    {
        // Trusting another CA: the chain does not verify.
        test::TestCa other;
        // This nested ScopedEnv replaces the fixture's SSL_CERT_FILE only until the end of this
        // block.
        ScopedEnv trust_other({{"SSL_CERT_FILE", other.ca_pem_path()}});
        auto client = make_client();
        EXPECT_EQ(fetch_latest(client, server.url("/latest.json")).error(),
                  "error sending request for url (" + server.url("/latest.json") + ")");
    }
    {
        // The right CA, but a name the certificate does not carry.
        ConnectProxy proxy(server.port());
        ScopedEnv via_proxy({{"HTTPS_PROXY", proxy.url()}});
        auto client = make_client();
        const std::string url = "https://elsewhere.orvel.test/latest.json";
        EXPECT_EQ(fetch_latest(client, url).error(), "error sending request for url (" + url + ")");
        // The same client succeeds with downloads.orvel.test, so the failure above comes from the
        // name alone.
        EXPECT_TRUE(fetch_latest(client, "https://downloads.orvel.test/latest.json").has_value());
    }
}

TEST_F(HttpClientTest, ConnectionLimitAppliesToAProxyTunnelThatNeverOpens) {
    LoopbackServer dead_proxy;
    Response silent;
    silent.never_answer = true;
    // Any request, the CONNECT included, gets no reply at all, so the tunnel never opens.
    dead_proxy.set_fallback([silent](const test::RecordedRequest&) { return silent; });
    // With manifest and stall limits at 10 s, the bounds of 0.7 to 3.0 s can only be met by the
    // 800 ms connect limit. Waiting for the proxy's CONNECT reply therefore counts as connecting.
    ScopedHttpLimits limits({.connect = 800ms, .manifest = 10'000ms, .stall = 10'000ms});
    // url("") gives the proxy's base URL.
    ScopedEnv via_proxy({{"HTTPS_PROXY", dead_proxy.url("")}});
    auto client = make_client();
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch_latest(client, "https://downloads.orvel.test/latest.json");
    const double elapsed = seconds_since(start);
    EXPECT_EQ(result.error(), "error sending request for url (https://downloads.orvel.test/latest.json)");
    EXPECT_GE(elapsed, 0.7);
    EXPECT_LT(elapsed, 3.0);

    // The installer download has no overall limit, but the same connection limit.
    const auto download_start = std::chrono::steady_clock::now();
    auto download = download_installer(client, "https://downloads.orvel.test/latest.json", sample_latest(),
                                       test::test_pdf_key().public_key_text(), {});
    const double download_elapsed = seconds_since(download_start);
    // The installer URL is the manifest URL with its last segment replaced by the sample's file
    // name: .../latest.json becomes .../setup.exe.
    EXPECT_EQ(download.error(), "error sending request for url (https://downloads.orvel.test/setup.exe)");
    EXPECT_GE(download_elapsed, 0.7);
    EXPECT_LT(download_elapsed, 3.0);

    // Two CONNECT requests means one per call, with no retry after the connect limit fires.
    ASSERT_EQ(dead_proxy.request_count(), 2u);
    for (const auto& r : dead_proxy.requests()) EXPECT_EQ(r.method, "CONNECT");
}

TEST_F(HttpClientTest, ATunnelThatOpensButNeverCompletesTlsIsASendError) {
    // The proxy's "200 Connection established" is not the response head: a
    // handshake that then stalls is still a failure to send the request.
    LoopbackServer mute;  // plain HTTP: it waits for a request head that TLS never sends
    // The proxy tunnels to a plain server, so the TLS ClientHello is never answered.
    ConnectProxy proxy(mute.port());
    ScopedEnv via_proxy({{"HTTPS_PROXY", proxy.url()}});
    auto client = make_client();
    EXPECT_EQ(fetch_latest(client, "https://downloads.orvel.test/latest.json").error(),
              "error sending request for url (https://downloads.orvel.test/latest.json)");
    // The URL names no port, so the CONNECT target uses 443.
    EXPECT_EQ(proxy.connect_targets(), std::vector<std::string>{"downloads.orvel.test:443"});
}

// --- proxies ---------------------------------------------------------------

// Three servers: the origin and two stand-in forward proxies for http URLs;
// each answers any path with the manifest, and the one that saw the request
// tells where it went.
struct ProxyCase {
    std::string name;
    EnvValues env;  // "A" and "B" stand for the two proxies' URLs
    // std::nullopt means the settings source offers nothing.
    std::optional<InternetProxySettings> settings;
    std::string host = "127.0.0.1";
    char expected;  // 'A', 'B' or 'O' for the origin, directly
};

TEST_F(HttpClientTest, ProxyChoiceForHttpUrls) {
    LoopbackServer origin, a, b;
    // Each server answers any path with the manifest, so a proxy that gets an absolute URL still
    // succeeds.
    for (auto* s : {&origin, &a, &b}) s->set_fallback([](const test::RecordedRequest&) { return manifest_response(); });
    // The settings strings take host:port without a scheme, while the environment cases take full
    // URLs.
    const std::string pa = "127.0.0.1:" + std::to_string(a.port());
    const std::string pb = "127.0.0.1:" + std::to_string(b.port());
    // The helper builds enabled settings, with first field 1; the switched-off case below passes
    // 0.
    auto on = [](std::string server, std::string override_list = "") {
        return std::optional<InternetProxySettings>({1, std::move(server), std::move(override_list)});
    };
    // The rules these cases show: upper case beats lower case, and an empty value counts as unset;
    // the scheme's own variable beats ALL_PROXY; HTTPS_PROXY is ignored for http; a set NO_PROXY
    // hides no_proxy; the settings apply only when the environment names no proxy; when NO_PROXY
    // is set, the override list is not consulted; and <local> matches only names without a dot.
    const std::vector<ProxyCase> cases = {
        {"upper case first", {{"HTTP_PROXY", "A"}, {"http_proxy", "B"}}, {}, "127.0.0.1", 'A'},
        {"lower case alone", {{"http_proxy", "B"}}, {}, "127.0.0.1", 'B'},
        {"empty upper case counts as unset", {{"HTTP_PROXY", ""}, {"http_proxy", "B"}}, {}, "127.0.0.1", 'B'},
        {"all proxy upper first", {{"ALL_PROXY", "A"}, {"all_proxy", "B"}}, {}, "127.0.0.1", 'A'},
        {"scheme proxy before all proxy", {{"ALL_PROXY", "B"}, {"HTTP_PROXY", "A"}}, {}, "127.0.0.1", 'A'},
        {"https proxy is not for http", {{"HTTPS_PROXY", "A"}}, {}, "127.0.0.1", 'O'},
        {"no proxy", {{"HTTP_PROXY", "A"}, {"NO_PROXY", "127.0.0.1"}}, {}, "127.0.0.1", 'O'},
        {"no proxy upper first", {{"HTTP_PROXY", "A"}, {"NO_PROXY", "other.test"}, {"no_proxy", "127.0.0.1"}}, {},
         "127.0.0.1", 'A'},
        {"no proxy star", {{"HTTP_PROXY", "A"}, {"no_proxy", "*"}}, {}, "127.0.0.1", 'O'},
        {"settings when the environment has none", {}, on(pb), "127.0.0.1", 'B'},
        {"environment before settings", {{"HTTP_PROXY", "A"}}, on(pb), "127.0.0.1", 'A'},
        {"settings per scheme", {}, on("https=" + pb + ";http=" + pa), "127.0.0.1", 'A'},
        {"settings switched off", {}, std::optional<InternetProxySettings>({0, pb, ""}), "127.0.0.1", 'O'},
        {"settings override pattern", {}, on(pb, "example.test;127.0.0.*"), "127.0.0.1", 'O'},
        {"settings override local", {}, on(pb, "<local>"), "localhost", 'O'},
        {"settings local is not dotted", {}, on(pb, "<local>"), "127.0.0.1", 'B'},
        {"environment no proxy before override", {{"NO_PROXY", "example.test"}}, on(pb, "127.0.0.1"), "127.0.0.1",
         'B'},
    };
    for (const auto& c : cases) {
        EnvValues env;
        // The binding is by value, so the A and B placeholders can be replaced without touching
        // the case.
        for (auto [name, value] : c.env) {
            if (value == "A") value = a.url("");
            if (value == "B") value = b.url("");
            env.emplace_back(name, value);
        }
        ScopedEnv scoped(env);
        // Counts are cleared per case, so the check below sees only this case's request.
        for (auto* s : {&origin, &a, &b}) s->clear_requests();
        const auto settings = c.settings;
        // The lambda copies the case's settings and hands them back each time the client asks.
        auto client = make_client([settings] { return settings; });
        const std::string url = origin.url_for_host(c.host, "/app/latest.json");
        auto latest = fetch_latest(client, url);
        ASSERT_TRUE(latest.has_value()) << c.name << ": " << latest.error();
        const char went = a.request_count() ? 'A' : b.request_count() ? 'B' : 'O';
        EXPECT_EQ(went, c.expected) << c.name;
        // The total of exactly one shows the request took a single path, with no fallback or
        // duplicate.
        EXPECT_EQ(origin.request_count() + a.request_count() + b.request_count(), 1u) << c.name;
        if (went != 'O') {
            const auto r = (went == 'A' ? a : b).requests().at(0);
            EXPECT_EQ(r.target, url) << c.name;  // a forward proxy gets the absolute URL
        }
    }
}

TEST_F(HttpClientTest, HttpsProxyFromTheEnvironmentWinsOverInternetSettings) {
    LoopbackServer server(test::test_ca());
    server.route("/app/latest.json", manifest_response());
    ConnectProxy env_proxy(server.port());
    ConnectProxy settings_proxy(server.port());
    const InternetProxySource settings = [&] {
        return std::optional<InternetProxySettings>(
            {1, "127.0.0.1:" + std::to_string(settings_proxy.port()), ""});
    };
    const std::string url = "https://downloads.orvel.test/app/latest.json";
    {
        // With no proxy in the environment, the system settings' proxy carries the tunnel.
        auto client = make_client(settings);
        ASSERT_TRUE(fetch_latest(client, url).has_value());
        EXPECT_EQ(settings_proxy.connect_targets(), std::vector<std::string>{"downloads.orvel.test:443"});
    }
    {
        // Both spellings are set, each naming a different proxy. The upper-case one wins, and it
        // also wins over the settings.
        ScopedEnv with_env({{"HTTPS_PROXY", env_proxy.url()}, {"https_proxy", settings_proxy.url()}});
        auto client = make_client(settings);
        ASSERT_TRUE(fetch_latest(client, url).has_value());
        EXPECT_EQ(env_proxy.connect_targets(), std::vector<std::string>{"downloads.orvel.test:443"});
        EXPECT_EQ(settings_proxy.connect_targets().size(), 1u);  // only the first block's
    }
}

// Only HTTPS_PROXY is set, so the http hop must go direct while the https hop goes through the
// tunnel.
TEST_F(HttpClientTest, EachRedirectHopUsesTheProxyForItsOwnScheme) {
    LoopbackServer secure(test::test_ca());
    secure.route("/app/latest.json", manifest_response());
    ConnectProxy proxy(secure.port());
    LoopbackServer plain;
    plain.route("/start", test::redirect_response("https://downloads.orvel.test/app/latest.json"));
    ScopedEnv via_proxy({{"HTTPS_PROXY", proxy.url()}});
    auto client = make_client();
    auto latest = fetch_latest(client, plain.url("/start"));
    ASSERT_TRUE(latest.has_value()) << latest.error();
    EXPECT_EQ(plain.request_count(), 1u);  // the http hop went direct
    EXPECT_EQ(proxy.connect_targets(), std::vector<std::string>{"downloads.orvel.test:443"});
    ASSERT_EQ(secure.request_count(), 1u);
    // The no-cache header survives the redirect onto the second hop.
    EXPECT_EQ(secure.requests()[0].header("Cache-Control"), "no-cache");
}

// --- the loopback servers themselves ----------------------------------------

// A raw client that sends `text` and then just holds its connection open.
int hold_connection(std::uint16_t port, const std::string& text) {
    // The client connects over IPv4 to 127.0.0.1. The caller owns the returned descriptor and must
    // close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return fd;
}

TEST(LoopbackServers, StopPromptlyWhileClientsHoldConnectionsOpen) {
    std::vector<int> clients;
    auto start = std::chrono::steady_clock::now();
    {
        LoopbackServer server;
        Response silent;
        silent.never_answer = true;
        server.route("/silent", silent);
        // With 1000 bytes in pieces a second apart, this answer would run far longer than the
        // test.
        server.route("/slow", test::trickle_response(std::string(1000, 'x'), 1, 1000ms));
        ConnectProxy proxy(server.port());
        clients.push_back(hold_connection(server.port(), "GET /silent HTTP/1.1\r\nHost: x\r\n\r\n"));
        clients.push_back(hold_connection(server.port(), "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
        // The head has no closing blank line, so the server keeps waiting for the rest of the
        // request.
        clients.push_back(hold_connection(server.port(), "GET /partial-head HTTP/1.1\r\n"));
        clients.push_back(hold_connection(proxy.port(), "CONNECT downloads.orvel.test:443 HTTP/1.1\r\n\r\n"));
        while (server.request_count() < 2 || proxy.connect_targets().empty()) std::this_thread::sleep_for(10ms);
        // The timer restarts just before the block closes, so it measures only the destruction of
        // the proxy and then the server.
        start = std::chrono::steady_clock::now();
    }
    // Under 1000 ms is shorter than a single trickle interval.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    // Clients are closed only after the servers are gone, so the servers could not count on peers
    // hanging up first.
    for (const int fd : clients) ::close(fd);
}

}  // namespace
}  // namespace orvel

// The manifest read's real 30-second limit, on both sides of the response head.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <orvel/release.hpp>

#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"

namespace orvel {
namespace {

using namespace std::chrono_literals;

test::EnvValues direct_environment() {
    test::EnvValues env;
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
        env.emplace_back(name, std::nullopt);
    return env;
}

double seconds_to_fetch(const std::string& url, std::string& error) {
    auto client = release_client();
    EXPECT_TRUE(client.has_value());
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch_latest(*client, url);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(result.has_value());
    if (!result) error = result.error();
    return elapsed;
}

TEST(ManifestTimeLimit, NoHeadWithinThirtySecondsIsASendError) {
    test::ScopedEnv env(direct_environment());
    test::LoopbackServer server;
    test::Response silent;
    silent.never_answer = true;
    server.route("/latest.json", silent);
    std::string error;
    const double elapsed = seconds_to_fetch(server.url("/latest.json"), error);
    EXPECT_EQ(error, "error sending request for url (" + server.url("/latest.json") + ")");
    EXPECT_GE(elapsed, 29.9);
    EXPECT_LT(elapsed, 35.0);
}

TEST(ManifestTimeLimit, BodyStillArrivingAfterThirtySecondsIsADecodingError) {
    test::ScopedEnv env(direct_environment());
    test::LoopbackServer server;
    const auto latest =
        test::latest_for("1.0.0", "setup.exe", test::bytes_of("installer"), test::test_pdf_key());
    // A piece every quarter second: never a stall, but about a minute in all.
    server.route("/latest.json", test::trickle_response(test::latest_json(latest), 1, 250ms));
    std::string error;
    const double elapsed = seconds_to_fetch(server.url("/latest.json"), error);
    EXPECT_EQ(error, "error decoding response body");
    EXPECT_GE(elapsed, 29.9);
    EXPECT_LT(elapsed, 35.0);
}

}  // namespace
}  // namespace orvel

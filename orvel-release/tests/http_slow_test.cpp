// The client's real time limits: the manifest read's 30 seconds, on both sides
// of the response head, the installer head's 60 seconds, and the 20 seconds
// for establishing a connection.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <orvel/release.hpp>

#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"

namespace orvel {
namespace {

using namespace std::chrono_literals;

// Pairs each of the eight proxy variable names, in upper and lower case, with std::nullopt; every
// test passes the list to test::ScopedEnv, so that no proxy setting on the machine running the
// tests can stand between the client and the loopback server.
test::EnvValues direct_environment() {
    test::EnvValues env;
    for (const char* name :
         {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
        env.emplace_back(name, std::nullopt);
    return env;
}

// Times one fetch_latest call on a fresh client and expects it to fail; the error text is written
// only on failure, so after an unexpected success error keeps the empty value every caller starts
// with, and the caller's equality check fails as well.
double seconds_to_fetch(const std::string& url, std::string& error) {
    auto client = release_client();
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_TRUE(client.has_value());
    // The clock starts after the client is built, so only the request itself is timed;
    // steady_clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    auto result = fetch_latest(*client, url);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(result.has_value());
    if (!result) error = result.error();
    return elapsed;
}

// The server accepts the connection but never answers, so no response head arrives and the
// client's 30-second manifest limit is what ends the request, reported as a send error naming the
// URL.
TEST(ManifestTimeLimit, NoHeadWithinThirtySecondsIsASendError) {
    test::ScopedEnv env(direct_environment());
    test::LoopbackServer server;
    test::Response silent;
    silent.never_answer = true;
    server.route("/latest.json", silent);
    std::string error;
    const double elapsed = seconds_to_fetch(server.url("/latest.json"), error);
    EXPECT_EQ(error, "error sending request for url (" + server.url("/latest.json") + ")");
    // A lower bound just under 30 seconds shows that the limit, not an earlier failure, ended the
    // request; the upper bound leaves 5 seconds for scheduling.
    EXPECT_GE(elapsed, 29.9);
    EXPECT_LT(elapsed, 35.0);
}

// Here the head arrives at once and only the body is slow, so the same 30-second limit ends the
// read on the far side of the head and yields a decoding error instead of a send error.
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

// download_installer gets the manifest URL and a record naming setup.exe, yet the error names
// /setup.exe, the only route served, so that is the address the download requests.
TEST(InstallerHeadLimit, AHeadNotCompleteWithinTheSixtySecondStallWindowIsASendError) {
    test::ScopedEnv env(direct_environment());
    test::LoopbackServer server;
    const auto latest = test::latest_for("1.0.0", "setup.exe", test::bytes_of("installer"), test::test_pdf_key());
    // 37 bytes a second, above the stall rule's 1,024 a minute: the head
    // alone would take about two minutes.
    server.route("/setup.exe", test::slow_head_response("installer", 4'000, 37, 1000ms));
    auto client = release_client();
    ASSERT_TRUE(client.has_value());
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        download_installer(*client, server.url("/latest.json"), latest, test::test_pdf_key().public_key_text(), {});
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(test::failure_of(result), "error sending request for url (" + server.url("/setup.exe") + ")");
    // Only a lower bound: the test shows that the head is cut off after the 60-second window and
    // not earlier.
    EXPECT_GE(elapsed, 59.9);
}

// A loopback listener that accepts no connection: its backlog is full and it
// never accepts, so the system drops every further connection attempt.
class NoAcceptListener {
public:
    // Binds to a free loopback port, listens with a backlog of 0 and never calls accept; four
    // non-blocking connections are then opened to fill the queue before any test connects.
    NoAcceptListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // sin_port is left at 0, so bind picks a free port, which getsockname below reads back
        // into addr; addr then serves as the target of the filler connections.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 0), 0);
        socklen_t length = sizeof addr;
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length), 0);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
        // Gives the filler handshakes time to finish, so the queue is full before the client's own
        // connection attempt.
        std::this_thread::sleep_for(200ms);
    }
    // The fillers are closed before the listener that their connections target.
    ~NoAcceptListener() {
        for (const int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    // Copying is deleted because a copy would close the same descriptors a second time.
    NoAcceptListener(const NoAcceptListener&) = delete;
    NoAcceptListener& operator=(const NoAcceptListener&) = delete;

    // Every path maps to the same port; the path only matters for the URL the client reports in
    // its error.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    // -1 until socket() sets it in the constructor.
    int listener_ = -1;
    // The filler descriptors, owned by this object and closed in the destructor.
    std::vector<int> fillers_;
    // The bound port in host byte order, converted from the network order getsockname gives.
    std::uint16_t port_ = 0;
};

// The manifest read and the installer download run at the same time, each on its own thread and
// client, against the listener that never accepts; both must end at the 20-second connection
// limit.
TEST(ConnectionTimeLimit, NoConnectionWithinTwentySecondsFailsManifestAndDownloadAlike) {
    test::ScopedEnv env(direct_environment());
    const NoAcceptListener server;
    const auto latest = test::latest_for("1.0.0", "setup.exe", test::bytes_of("installer"), test::test_pdf_key());
    const std::string manifest_url = server.url("/latest.json");

    // Both at once, each on its own client, as a list and an install run would.
    const auto timed = [](auto request) {
        return std::async(std::launch::async, [request] {
            const auto start = std::chrono::steady_clock::now();
            std::string error = request();
            return std::pair(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), error);
        });
    };
    auto manifest = timed([&manifest_url] {
        auto client = release_client();
        if (!client) return client.error();
        auto result = fetch_latest(*client, manifest_url);
        // "read" stands for a success, so an unexpected success shows up as a mismatched error
        // text.
        return result ? std::string("read") : result.error();
    });
    // manifest_url and latest are captured by reference; both outlive the thread because the
    // future is waited on before the test returns.
    auto download = timed([&manifest_url, &latest] {
        auto client = release_client();
        if (!client) return client.error();
        auto result = download_installer(*client, manifest_url, latest, test::test_pdf_key().public_key_text(), {});
        return result ? std::string("downloaded") : result.error();
    });

    // get() blocks only until the manifest thread ends; the download keeps running meanwhile and
    // is collected below.
    const auto [manifest_seconds, manifest_error] = manifest.get();
    EXPECT_EQ(manifest_error, "error sending request for url (" + manifest_url + ")");
    // The connection limit, well before the manifest's own 30 seconds.
    EXPECT_GE(manifest_seconds, 19.9);
    EXPECT_LT(manifest_seconds, 25.0);

    const auto [download_seconds, download_error] = download.get();
    EXPECT_EQ(download_error, "error sending request for url (" + server.url("/setup.exe") + ")");
    // Both requests started together, so the same 20-to-25-second window applies to the download.
    EXPECT_GE(download_seconds, 19.9);
    EXPECT_LT(download_seconds, 25.0);
}

}  // namespace
}  // namespace orvel

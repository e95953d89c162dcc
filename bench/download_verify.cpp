// Download-and-verify benchmark: 64 MiB and 512 MiB installers served over
// loopback HTTPS, fetched with download_installer. Prints the download rate,
// the time from the last byte to the verified result (the digest is taken
// while the body arrives, so that should be one libsodium SHA-512 pass, the
// one inside the signature check), the time of verify_installer alone, one
// SHA-512 pass of OpenSSL and of libsodium for comparison, and the peak
// resident set size.
//
// The server runs in a child process, forked before anything else, so that
// its copies of the installers do not count in this process's peak RSS.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <sodium.h>

#include <orvel/release.hpp>

#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"
#include "support/test_ca.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The child and the parent both walk this list in the same order, so the n-th manifest line the
// child writes belongs to the n-th size the parent reads; reordering one side alone would pair a
// size with the wrong manifest.
constexpr std::size_t mib = 1024 * 1024;
const std::vector<std::size_t> sizes = {64 * mib, 512 * mib};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak, not current, size, and of this process only: the server child's buffers count in its own
// usage, never in RUSAGE_SELF.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// A write may take fewer bytes than offered, so this loops; an error or a zero-byte write ends it
// with false.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The newline is dropped; a last line without one is still returned, and nullopt comes only when
// end of file arrives before any character.
std::optional<std::string> read_line(FILE* in) {
    std::string line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == EOF && line.empty()) return std::nullopt;
    return line;
}

// Child: make the installers, serve them, report the port, the CA file and
// one manifest per size, then serve until the parent closes its pipe.
[[noreturn]] void serve(int report_fd, int hold_fd) {
    // Manifests are gathered and reported only after every route is in place, so when the parent
    // has read the report the server already answers for every size.
    std::vector<std::string> manifests;
    const auto& ca = orvel::test::test_ca();
    orvel::test::LoopbackServer server(ca);
    const auto key = orvel::test::test_pdf_key();
    for (const std::size_t size : sizes) {
        // Shared with the route's handler, which keeps the buffer alive after this iteration ends.
        auto bytes = std::make_shared<std::string>(size, '\0');
        unsigned char seed[randombytes_SEEDBYTES] = {7};
        // A fixed seed gives the same bytes on every run.
        randombytes_buf_deterministic(bytes->data(), size, seed);
        // For 64 MiB this is "setup-64.exe", served at "/setup-64.exe".
        const std::string file = "setup-" + std::to_string(size / mib) + ".exe";
        const auto latest = orvel::test::latest_for(
            "1.0.0", file, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), key);
        manifests.push_back(orvel::test::latest_json(latest));
        server.route("/" + file, [bytes](const orvel::test::RecordedRequest&) {
            orvel::test::Response r;
            r.shared_body = bytes;
            return r;
        });
    }
    // One value per line: port, CA file, then one manifest per size; the parent reads each with
    // read_line, so each manifest must fit on one line.
    std::string report = std::to_string(server.port()) + "\n" + ca.ca_pem_path() + "\n";
    for (const auto& m : manifests) report += m + "\n";
    write_all(report_fd, report);
    ::close(report_fd);
    char ignored;
    // Blocks until every write end of the hold pipe is closed; the child closed its own, so this
    // ends when the parent closes hold[1] or exits.
    while (::read(hold_fd, &ignored, 1) > 0) {
    }
    // Exits rather than returning, so the child never runs the parent's side of main.
    std::exit(0);
}

double openssl_sha512_seconds(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[64];
    unsigned int length = 0;
    const auto start = Clock::now();
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha512(), nullptr);
    return seconds(Clock::now() - start);
}

double sodium_sha512_seconds(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[crypto_hash_sha512_BYTES];
    const auto start = Clock::now();
    crypto_hash_sha512(digest, bytes.data(), bytes.size());
    return seconds(Clock::now() - start);
}

}  // namespace

int main() {
    int report[2];
    int hold[2];
    // Both pipes are made before the fork so both processes inherit all four ends.
    if (::pipe(report) != 0 || ::pipe(hold) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(report[0]);
        ::close(hold[1]);
        serve(report[1], hold[0]);
    }
    ::close(report[1]);
    ::close(hold[0]);

    // Since the parent closed report[1] and the child closes its end after writing, a dead child
    // shows up as end of file here.
    FILE* in = ::fdopen(report[0], "r");
    const auto port = read_line(in);
    const auto ca_path = read_line(in);
    if (!port || !ca_path) {
        std::fprintf(stderr, "download_verify: the server did not start\n");
        return 1;
    }
    ::setenv("SSL_CERT_FILE", ca_path->c_str(), 1);
    // proxy_config reads these when release_client builds the client; any left set would send the
    // loopback requests through a proxy.
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"})
        ::unsetenv(name);

    // The manifest's file name is resolved against this URL, so "setup-64.exe" becomes the
    // server's "/setup-64.exe" on the same port.
    const std::string manifest_url = "https://127.0.0.1:" + *port + "/latest.json";
    const std::string key = orvel::test::test_pdf_key().public_key_text();
    int status = 0;
    for (const std::size_t size : sizes) {
        const auto manifest = read_line(in);
        if (!manifest) return 1;
        const auto latest = orvel::parse_latest(orvel::test::bytes_of(*manifest));
        if (!latest) {
            std::fprintf(stderr, "download_verify: bad manifest: %s\n", latest.error().c_str());
            return 1;
        }
        auto client = orvel::release_client();
        if (!client) return 1;

        Clock::time_point last_byte{};
        const auto start = Clock::now();
        auto bytes = orvel::download_installer(*client, manifest_url, *latest, key,
                                               [&](std::uint64_t received, std::uint64_t total) {
                                                   if (received == total) last_byte = Clock::now();
                                               });
        const auto end = Clock::now();
        if (!bytes) {
            std::fprintf(stderr, "download_verify: %s\n", bytes.error().c_str());
            status = 1;
            // One failed size sets the exit status but the remaining sizes are still measured.
            continue;
        }
        const auto verify_start = Clock::now();
        // Timed on its own over the finished buffer, with no digest taken during a download.
        const auto verified = orvel::verify_installer(*bytes, *latest, key);
        const double verify_alone = seconds(Clock::now() - verify_start);
        const double sha = openssl_sha512_seconds(*bytes);
        const double sodium_sha = sodium_sha512_seconds(*bytes);
        // Decimal megabytes: 64 MiB is 67.108864 MB.
        const double size_mb = static_cast<double>(size) / 1e6;

        std::printf("%zu MiB installer\n", size / mib);
        std::printf("  download:             %8.1f MB/s (%.3f s to the last byte)\n",
                    size_mb / seconds(last_byte - start), seconds(last_byte - start));
        std::printf("  last byte to result:  %8.3f s (target <= %.3f s: one libsodium SHA-512 pass)\n",
                    seconds(end - last_byte), sodium_sha);
        std::printf("  verify_installer:     %8.3f s (%s)\n", verify_alone, verified ? "ok" : verified.error().c_str());
        std::printf("  one SHA-512 pass:     %8.3f s (%.1f MB/s, OpenSSL)\n", sha, size_mb / sha);
        std::printf("                        %8.3f s (%.1f MB/s, libsodium)\n", sodium_sha, size_mb / sodium_sha);
        // The target is the installer's size plus 32 MiB, so 96 MiB for the 64 MiB run.
        std::printf("  peak RSS so far:      %8.1f MiB (target <= %zu MiB)\n", peak_rss_mib(), size / mib + 32);
    }
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);
    return status;
}

// A fixed set of answers that the release server program serves beside its
// folder, for clients that cannot set up a loopback server of their own: the
// Windows build's tests under Wine reach them over the loopback network. The
// paths, bodies and expected texts live here so that the serving side and the
// testing side read the same table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::test::fixed {

// The manifest of the sample release (version 1.4.2, "setup.exe" holding the
// 9 bytes "installer", signed with the test PDF key) at this path.
inline constexpr std::string_view manifest = "/net/latest.json";
// Redirect chains ending at the manifest: 10 hops, and 11.
inline constexpr std::string_view ten_redirects = "/net/ten";
inline constexpr std::string_view eleven_redirects = "/net/eleven";
inline constexpr int ten_hops = 10;
inline constexpr int eleven_hops = 11;
// A 302 whose Location is no usable URL, with the manifest as its body.
inline constexpr std::string_view unusable_redirect = "/net/moved";
// The manifest followed by blanks up to 1 MiB in all, and one blank more.
inline constexpr std::string_view mebibyte_manifest = "/net/at-limit.json";
inline constexpr std::string_view oversized_manifest = "/net/past-limit.json";
inline constexpr std::size_t manifest_limit = std::size_t{1} << 20;
// Never answers: the request is read and the connection held.
inline constexpr std::string_view silent = "/net/silent";
// The manifest in 4-byte pieces 100 ms apart: well over a second in all.
inline constexpr std::string_view trickling_manifest = "/net/trickle.json";

// Error statuses, each reached through a 302 from "/net/to/<name>" to
// "/net/status/<name>".
struct StatusCase {
    std::string_view name;
    int status;
    std::optional<std::string_view> reason;  // none: the standard phrase
    std::string_view expected;                // the error text before " for url (...)"
};
inline constexpr StatusCase status_cases[] = {
    {"404", 404, std::nullopt, "HTTP status client error (404 Not Found)"},
    {"404-empty", 404, "", "HTTP status client error (404 Not Found)"},
    {"503", 503, std::nullopt, "HTTP status server error (503 Service Unavailable)"},
    {"404-own", 404, "Nothing Here", "HTTP status client error (404 Nothing Here)"},
    {"500-own", 500, "Upstream Fell Over", "HTTP status server error (500 Upstream Fell Over)"},
    {"499", 499, "", "HTTP status client error (499 <unknown status code>)"},
    {"599-own", 599, "Custom", "HTTP status server error (599 Custom)"},
    {"404-spaced", 404, " Nothing  Here ", "HTTP status client error (404  Nothing  Here )"},
    {"404-lower", 404, "not found", "HTTP status client error (404 not found)"},
    {"425", 425, "", "HTTP status client error (425 Too Early)"},
    {"511", 511, "", "HTTP status server error (511 Network Authentication Required)"},
};
inline std::string status_start(std::string_view name) { return "/net/to/" + std::string(name); }
inline std::string status_final(std::string_view name) { return "/net/status/" + std::string(name); }

// Installer bodies for downloads, all of the 1000 bytes of installer_bytes
// unless said otherwise; the manifest that names them is the caller's.
inline constexpr std::size_t installer_size = 1000;
inline constexpr std::string_view whole_installer = "/net/dl/whole.exe";      // one write
inline constexpr std::string_view byte_pieces = "/net/dl/bytes.exe";          // 1000 chunks of 1 byte
inline constexpr std::string_view one_byte_more = "/net/dl/longer.exe";       // the 1000 bytes, then "x"
inline constexpr std::string_view one_byte_short = "/net/dl/short.exe";       // the first 999 bytes
inline constexpr std::string_view cut_off = "/net/dl/cut.exe";                // 400 bytes, then closed
inline constexpr std::string_view stalling = "/net/dl/stalls.exe";            // 20-byte pieces 4 s apart
inline constexpr std::string_view trickling = "/net/dl/trickles.exe";         // a byte every 100 ms
// The installer behind 40,000 bytes of header lines sent 200 bytes every 50 ms.
inline constexpr std::string_view slow_head = "/net/dl/slow-head.exe";

inline std::string installer_bytes(std::size_t n = installer_size) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

}  // namespace orvel::test::fixed

// The release client's time limits. They live here, inside the library, so
// that the library's own tests can shorten them; nothing outside it sets them.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvel {

struct HttpLimits {
    // Name lookup, TCP connection, proxy tunnel and TLS handshake together.
    std::chrono::milliseconds connect{20'000};
    // The whole manifest exchange, first byte sent to last body byte.
    std::chrono::milliseconds manifest{30'000};
    // A transfer that moves fewer than `stall_bytes` within this long is
    // abandoned, so neither a stalled server nor one trickling a byte now and
    // then can hold an installation for hours; a slow link that keeps moving
    // is never cut. The installer's response head must also be complete
    // within this long: a head is small, and one that keeps trickling just
    // above the rate would otherwise hold the download as long as it likes.
    std::chrono::milliseconds stall{60'000};
    std::size_t stall_bytes = 1024;
    // A release manifest is a small file; a body past this is no manifest,
    // and reading on would let a server fill the memory.
    std::size_t manifest_body = std::size_t{1} << 20;
};

// The limits a client takes when it is built.
HttpLimits current_http_limits();

// Replaces the limits for clients built while it lives; restores them after.
class ScopedHttpLimits {
public:
    explicit ScopedHttpLimits(const HttpLimits& limits);
    ~ScopedHttpLimits();
    ScopedHttpLimits(const ScopedHttpLimits&) = delete;
    ScopedHttpLimits& operator=(const ScopedHttpLimits&) = delete;

private:
    HttpLimits saved_;
};

}  // namespace orvel

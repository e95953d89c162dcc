// The release client's time limits. They live here, inside the library, so
// that the library's own tests can shorten them; nothing outside it sets them.
#pragma once

#include <chrono>

namespace orvel {

struct HttpLimits {
    // Name lookup, TCP connection, proxy tunnel and TLS handshake together.
    std::chrono::milliseconds connect{20'000};
    // The whole manifest exchange, first byte sent to last body byte.
    std::chrono::milliseconds manifest{30'000};
    // A transfer that receives nothing for this long is abandoned, so a
    // stalled server cannot hold an installation for ever.
    std::chrono::milliseconds stall{60'000};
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

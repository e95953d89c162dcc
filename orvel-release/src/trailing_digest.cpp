#include "trailing_digest.hpp"

#include <algorithm>
#include <span>
#include <system_error>

namespace orvel {

namespace {
// The hashing thread is woken once this much is waiting, not for every piece
// of the body (pieces are TLS records of at most 16 KiB), and little enough
// that the bytes are still in the core's cache from the receiver's copy.
constexpr std::size_t wake_step = std::size_t{1} << 18;
}  // namespace

TrailingSha512::TrailingSha512(const std::uint8_t* base) : base_(base) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: extend hashes on the caller's thread instead.
    }
}

TrailingSha512::~TrailingSha512() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard hold(lock_);
        abandoned_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void TrailingSha512::extend(std::size_t ready) {
    if (!thread_.joinable()) {
        stream_.update(std::span(base_ + hashed_, ready - hashed_));
        hashed_ = ready;
        return;
    }
    bool wake = false;
    {
        std::lock_guard hold(lock_);
        ready_ = ready;
        wake = waiting_ && ready_ - hashed_ >= wake_step;
        if (wake) waiting_ = false;
    }
    if (wake) wake_.notify_one();
}

std::optional<Sha512Digest> TrailingSha512::finish() {
    if (thread_.joinable()) {
        {
            std::lock_guard hold(lock_);
            closing_ = true;
        }
        wake_.notify_one();
        thread_.join();  // also makes the stream's state visible here
    }
    return stream_.finish();
}

void TrailingSha512::run() {
    std::size_t hashed = 0;
    for (;;) {
        std::size_t ready = 0;
        {
            std::unique_lock hold(lock_);
            hashed_ = hashed;
            // Sleep until a full step is waiting, or the last bytes have come.
            while (!abandoned_ && !closing_ && ready_ - hashed < wake_step) {
                waiting_ = true;
                wake_.wait(hold);
            }
            waiting_ = false;
            if (abandoned_ || (closing_ && ready_ == hashed)) return;
            ready = ready_;
        }
        while (hashed < ready) {
            const std::size_t n = std::min(ready - hashed, wake_step);
            stream_.update(std::span(base_ + hashed, n));
            hashed += n;
        }
    }
}

}  // namespace orvel

// The installer's SHA-512, computed on a thread of its own that trails the
// receiver through the download buffer, so that hashing stays off the
// transfer's path and only its last stretch is left after the last byte.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "verify_digest.hpp"

namespace orvel {

class TrailingSha512 {
public:
    // `base` is the start of a buffer that grows in place and is never moved
    // while this object lives.
    explicit TrailingSha512(const std::uint8_t* base);
    // Stops the thread; whatever was not hashed yet is dropped.
    ~TrailingSha512();
    TrailingSha512(const TrailingSha512&) = delete;
    TrailingSha512& operator=(const TrailingSha512&) = delete;

    // The first `ready` bytes of the buffer are final and may be hashed.
    void extend(std::size_t ready);
    // Waits until everything made ready is hashed; the digest of those bytes,
    // none if the hash failed. Call once, after the last extend.
    std::optional<Sha512Digest> finish();

private:
    void run();

    const std::uint8_t* base_;
    Sha512Stream stream_;
    std::mutex lock_;
    std::condition_variable wake_;
    // Guarded by lock_ while the hashing thread runs.
    std::size_t ready_ = 0;
    std::size_t hashed_ = 0;    // as far as the hashing thread has got
    bool waiting_ = false;      // it sleeps on wake_
    bool closing_ = false;      // no more bytes will come: hash the rest and stop
    bool abandoned_ = false;    // stop at once
    std::thread thread_;        // absent when no thread could be started
};

}  // namespace orvel

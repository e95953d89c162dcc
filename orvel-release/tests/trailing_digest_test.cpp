// TrailingSha512: the digest of a buffer that fills while another thread
// hashes behind the writer.

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "../src/trailing_digest.hpp"

namespace orvel {
namespace {

Sha512Digest reference_digest(const std::vector<std::uint8_t>& bytes) {
    Sha512Digest d{};
    crypto_hash_sha512(d.data(), bytes.data(), bytes.size());
    return d;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 4099);
    return bytes;
}

struct Feed {
    const char* name;
    std::size_t total;
    std::vector<std::size_t> pieces;  // repeated until total is reached
};

// The buffer is reserved once and written piece by piece, each piece only
// after the one before was handed over, as the download writes it: a hash
// that read past what was made ready would see bytes not written yet.
TEST(TrailingSha512, DigestEqualsOnePassOverEverythingMadeReady) {
    constexpr std::size_t mib = 1024 * 1024;
    const std::vector<Feed> feeds = {
        {"nothing", 0, {1}},
        {"one byte", 1, {1}},
        {"under one wake step", 1000, {7}},
        {"tls records", 5 * mib + 333, {16384}},
        {"single bytes then records", 2 * mib + 1, {1, 1, 1, 4093, 16384}},
        {"whole MiB pieces", 3 * mib, {mib}},
        {"quarter MiB pieces", mib + mib / 2, {mib / 4}},
        {"one piece", 4 * mib - 1, {4 * mib - 1}},
        {"uneven large pieces", 6 * mib + 5, {3 * mib + 1, 17, mib / 2}},
    };
    for (const Feed& feed : feeds) {
        SCOPED_TRACE(feed.name);
        const std::vector<std::uint8_t> source = pattern(feed.total);
        std::vector<std::uint8_t> buffer;
        buffer.reserve(feed.total + 1);
        TrailingSha512 digest(buffer.data());
        std::size_t k = 0;
        while (buffer.size() < feed.total) {
            const std::size_t n = std::min(feed.pieces[k++ % feed.pieces.size()], feed.total - buffer.size());
            const auto from = source.begin() + static_cast<std::ptrdiff_t>(buffer.size());
            buffer.insert(buffer.end(), from, from + static_cast<std::ptrdiff_t>(n));
            digest.extend(buffer.size());
        }
        const auto result = digest.finish();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, reference_digest(source));
    }
}

// A download that fails part-way drops its digest unfinished: that must stop
// the hashing thread rather than wait for bytes that never come.
TEST(TrailingSha512, DroppedUnfinishedStops) {
    const std::vector<std::uint8_t> bytes = pattern(3 * 1024 * 1024);
    auto dropped = std::async(std::launch::async, [&bytes] {
        for (const std::size_t ready : {std::size_t{0}, std::size_t{100}, bytes.size()}) {
            TrailingSha512 digest(bytes.data());
            digest.extend(ready);
        }
    });
    EXPECT_EQ(dropped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace orvel

// The installer's SHA-512, computed while its pieces arrive, so that after
// the last byte only the signature check is left to run.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <orvel/release.hpp>

namespace orvel {

using Sha512Digest = std::array<std::uint8_t, 64>;

class Sha512Stream {
public:
    Sha512Stream();
    ~Sha512Stream();
    Sha512Stream(const Sha512Stream&) = delete;
    Sha512Stream& operator=(const Sha512Stream&) = delete;

    void update(std::span<const std::uint8_t> piece);
    // The digest of everything given to update; none if the hash failed.
    std::optional<Sha512Digest> finish();

private:
    struct State;
    State* state_;
};

// verify_installer with the digest of `bytes` already computed (none: the
// digest could not be computed, which fails the digest check).
std::expected<void, std::string> verify_installer_digested(std::span<const std::uint8_t> bytes,
                                                           const std::optional<Sha512Digest>& digest,
                                                           const Latest& latest, std::string_view public_key);

}  // namespace orvel

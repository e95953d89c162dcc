// SHA-512 through libsodium, for builds that carry no OpenSSL: on Windows the
// TLS is the system's, and libsodium, which the signature check needs anyway,
// hashes faster than the system's own digest functions do there.
#include "verify_digest.hpp"

#include <sodium.h>

namespace orvel {

struct Sha512Stream::State {
    crypto_hash_sha512_state context{};
    bool ok = sodium_init() >= 0 && crypto_hash_sha512_init(&context) == 0;
};

Sha512Stream::Sha512Stream() : state_(new State) {}

Sha512Stream::~Sha512Stream() {
    sodium_memzero(&state_->context, sizeof state_->context);
    delete state_;
}

void Sha512Stream::update(std::span<const std::uint8_t> piece) {
    if (state_->ok && !piece.empty())
        state_->ok = crypto_hash_sha512_update(&state_->context, piece.data(), piece.size()) == 0;
}

std::optional<Sha512Digest> Sha512Stream::finish() {
    Sha512Digest digest{};
    const bool ok = state_->ok && crypto_hash_sha512_final(&state_->context, digest.data()) == 0;
    state_->ok = false;  // finished: no further use
    if (!ok) return std::nullopt;
    return digest;
}

}  // namespace orvel

// SHA-512 through OpenSSL's libcrypto: on Linux it runs at about one and a
// half times libsodium's speed, and libcurl brings it along anyway. It only
// computes the digest; accepting or refusing a signature is libsodium's job.
#include "verify_digest.hpp"

#include <openssl/evp.h>

namespace orvel {

struct Sha512Stream::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha512(), nullptr) == 1;
};

Sha512Stream::Sha512Stream() : state_(new State) {}

Sha512Stream::~Sha512Stream() {
    EVP_MD_CTX_free(state_->context);
    delete state_;
}

void Sha512Stream::update(std::span<const std::uint8_t> piece) {
    if (state_->ok && !piece.empty()) state_->ok = EVP_DigestUpdate(state_->context, piece.data(), piece.size()) == 1;
}

std::optional<Sha512Digest> Sha512Stream::finish() {
    Sha512Digest digest{};
    unsigned int length = 0;
    if (!state_->ok || EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1 || length != digest.size()) {
        state_->ok = false;
        return std::nullopt;
    }
    state_->ok = false;  // finished: no further use
    return digest;
}

}  // namespace orvel

#include "verify_digest.hpp"

#include <array>
#include <cstring>
#include <optional>

#include <sodium.h>

namespace orvel {

namespace {

// The text for a key whose 32 bytes are not the encoding of an Ed25519 point.
constexpr const char* not_a_point = "public key is not a curve point";

std::string base64(std::span<const std::uint8_t> bytes, int variant) {
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);  // the encoder's terminating zero
    return out;
}

// libsodium's decoder is strict about padding and pad bits, but the 1.0.18
// one reads every byte from 0x80 to 0xff as a letter. Only a text that the
// encoder would write back byte for byte is accepted, and the decoder must
// have consumed all of it.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, int variant) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, variant) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    if (base64(out, variant) != text) return std::nullopt;
    return out;
}

// The digest comes from the streaming seam, whichever library serves it
// there; the signature is always libsodium's to judge.
std::optional<Sha512Digest> sha512_of(std::span<const std::uint8_t> bytes) {
    Sha512Stream stream;
    stream.update(bytes);
    return stream.finish();
}

bool is_curve_point(const std::array<std::uint8_t, 32>& p) {
    // Adding the neutral element succeeds only for a point, and gives back the
    // same 32 bytes only when they were its canonical encoding.
    std::array<std::uint8_t, 32> identity{};
    identity[0] = 1;
    std::array<std::uint8_t, 32> sum{};
    return crypto_core_ed25519_add(sum.data(), p.data(), identity.data()) == 0 && sum == p;
}

}  // namespace

std::expected<void, std::string> verify_installer(std::span<const std::uint8_t> bytes, const Latest& latest,
                                                  std::string_view public_key) {
    // The length check comes first and costs nothing; only then the digest pass.
    if (bytes.size() != latest.size) return verify_installer_digested(bytes, std::nullopt, latest, public_key);
    return verify_installer_digested(bytes, sha512_of(bytes), latest, public_key);
}

std::expected<void, std::string> verify_installer_digested(std::span<const std::uint8_t> bytes,
                                                           const std::optional<Sha512Digest>& digest,
                                                           const Latest& latest, std::string_view public_key) {
    if (bytes.size() != latest.size) {
        return std::unexpected("size " + std::to_string(bytes.size()) + " != " + std::to_string(latest.size));
    }
    if (sodium_init() < 0) return std::unexpected(std::string("signature mismatch"));

    if (!digest || base64(*digest, sodium_base64_VARIANT_ORIGINAL) != latest.sha512) {
        return std::unexpected(std::string("sha512 mismatch"));
    }

    const auto key_bytes = decode_base64(public_key, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    if (!key_bytes || key_bytes->size() != crypto_sign_PUBLICKEYBYTES) {
        return std::unexpected(std::string("bad public key"));
    }
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
    std::memcpy(key.data(), key_bytes->data(), key.size());
    if (!is_curve_point(key)) return std::unexpected(std::string(not_a_point));

    const auto signature = decode_base64(latest.signature, sodium_base64_VARIANT_ORIGINAL);
    if (!signature || signature->size() != crypto_sign_BYTES) {
        return std::unexpected(std::string("bad signature encoding"));
    }

    // The strict verification: S below L, neither R nor the key of small order,
    // and the cofactorless equation.
    if (crypto_sign_verify_detached(signature->data(), bytes.data(), bytes.size(), key.data()) != 0) {
        return std::unexpected(std::string("signature mismatch"));
    }
    return {};
}

}  // namespace orvel

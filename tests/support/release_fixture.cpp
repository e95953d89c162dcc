/*
 * Builds the signing material for sample releases with libsodium: Ed25519 key pairs, either random
 * or derived from a fixed seed, detached signatures and SHA-512 digests as Base64, and both forms
 * of `latest.json` text. Every public entry point calls `ensure_sodium` before touching the
 * library. `latest_for` computes size, digest and signature from the installer bytes, and the two
 * writers then serialise that `Latest` with its fields in a fixed order.
 */
#include "support/release_fixture.hpp"

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace orvel::test {

namespace {

// Aborts instead of throwing, since no fixture can be built without the library.
void ensure_sodium() {
    // sodium_init is safe to call repeatedly; a failure leaves every fixture meaningless.
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

std::string to_base64(std::span<const std::uint8_t> bytes, int variant) {
    ensure_sodium();
    // The encoded length libsodium reports includes a terminating NUL.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    // Trims at that NUL: a 64-byte digest padded gives 88 characters, and a 32-byte key without
    // padding gives 43.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Latest keeps its notes as a plain json, which the ordered writer cannot take
// directly; their text carries them over unchanged.
nlohmann::ordered_json ordered(const nlohmann::json& value) {
    // Round-trips through text, so the notes reach the ordered writer unchanged, numbers and
    // nesting included.
    return nlohmann::ordered_json::parse(value.dump());
}

// `ordered_json` keeps insertion order, so these five keys always come out first and in this
// order.
nlohmann::ordered_json required_fields_object(const Latest& latest) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["version"] = latest.version;
    doc["file"] = latest.file;
    doc["size"] = latest.size;
    doc["sha512"] = latest.sha512;
    doc["signature"] = latest.signature;
    return doc;
}

}  // namespace

std::string SigningKey::public_key_text() const {
    return to_base64(public_key, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

SigningKey make_signing_key() {
    ensure_sodium();
    SigningKey key;
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
}

// Every byte of the seed equals `fill`, so the same `fill` yields the same key pair on every run
// and machine.
SigningKey signing_key_from_seed(std::uint8_t fill) {
    ensure_sodium();
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed;
    seed.fill(fill);
    SigningKey key;
    crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
    return key;
}

SigningKey test_pdf_key() { return signing_key_from_seed(0x11); }
SigningKey test_image_key() { return signing_key_from_seed(0x22); }

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string sha512_base64(std::span<const std::uint8_t> bytes) {
    ensure_sodium();
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest;
    crypto_hash_sha512(digest.data(), bytes.data(), bytes.size());
    return to_base64(digest, sodium_base64_VARIANT_ORIGINAL);
}

std::string sign_base64(const SigningKey& key, std::span<const std::uint8_t> message) {
    ensure_sodium();
    std::array<std::uint8_t, crypto_sign_BYTES> signature;
    // The signature is detached and covers the raw message bytes, not their digest.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.secret_key.data());
    return to_base64(signature, sodium_base64_VARIANT_ORIGINAL);
}

// Digest and signature are both taken over the same installer bytes, and `size` is their count.
Latest latest_for(std::string_view version, std::string_view file, std::span<const std::uint8_t> installer,
                  const SigningKey& key) {
    Latest latest;
    latest.version = std::string(version);
    latest.file = std::string(file);
    latest.size = installer.size();
    latest.sha512 = sha512_base64(installer);
    latest.signature = sign_base64(key, installer);
    return latest;
}

std::string latest_json(const Latest& latest) {
    nlohmann::ordered_json doc = required_fields_object(latest);
    // Optional keys follow the required five: notes only when not null, date only when non-empty.
    if (!latest.notes.is_null()) doc["notes"] = ordered(latest.notes);
    if (!latest.date.empty()) doc["date"] = latest.date;
    return doc.dump();
}

// Positions 0 to 4 are fixed. With null notes and no date the array has five elements; with null
// notes and a date it has seven, ending in null and then the date.
std::string latest_json_array(const Latest& latest) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    doc.push_back(latest.version);
    doc.push_back(latest.file);
    doc.push_back(latest.size);
    doc.push_back(latest.sha512);
    doc.push_back(latest.signature);
    // The date is positional, so absent notes still need their null in front of it.
    if (!latest.notes.is_null() || !latest.date.empty()) doc.push_back(ordered(latest.notes));
    if (!latest.date.empty()) doc.push_back(latest.date);
    return doc.dump();
}

}  // namespace orvel::test

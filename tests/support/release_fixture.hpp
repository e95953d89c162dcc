// Signed sample releases for tests and the demo: Ed25519 keys, signatures,
// digests and `latest.json` texts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orvel/release.hpp>

namespace orvel::test {

struct SigningKey {
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> secret_key{};
    // URL-safe Base64 without padding, 43 characters.
    std::string public_key_text() const;
};

SigningKey make_signing_key();                        // a fresh random key
SigningKey signing_key_from_seed(std::uint8_t fill);  // seed of 32 bytes equal to `fill`
// The keys whose public halves the test build of the program carries.
SigningKey test_pdf_key();    // seed 0x11
SigningKey test_image_key();  // seed 0x22

std::vector<std::uint8_t> bytes_of(std::string_view text);
std::string sha512_base64(std::span<const std::uint8_t> bytes);  // standard alphabet, padded
std::string sign_base64(const SigningKey& key, std::span<const std::uint8_t> message);

// A `Latest` for `installer`: size, digest and signature filled in.
Latest latest_for(std::string_view version, std::string_view file, std::span<const std::uint8_t> installer,
                  const SigningKey& key);
std::string latest_json(const Latest& latest);        // object form
std::string latest_json_array(const Latest& latest);  // positional form

// The error of a result that should have failed, or a text saying that it did
// not, so that a test can compare it without reaching into a value.
template <class T>
std::string failure_of(const std::expected<T, std::string>& result) {
    return result ? std::string("<no failure>") : result.error();
}

}  // namespace orvel::test

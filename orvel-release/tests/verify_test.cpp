#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <sodium.h>

#include <orvel/release.hpp>

#include "../src/verify_digest.hpp"
#include "support/release_fixture.hpp"

namespace orvel {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

std::string base64(std::span<const std::uint8_t> bytes, int variant) {
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);
    return out;
}

std::string standard_base64(std::span<const std::uint8_t> bytes) {
    return base64(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::string key_text(const Bytes32& key) { return base64(key, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

Bytes32 bytes32_from_hex(std::string_view hex) {
    Bytes32 out{};
    std::size_t length = 0;
    EXPECT_EQ(sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &length, nullptr), 0);
    EXPECT_EQ(length, out.size());
    return out;
}

const Bytes32 identity = [] {
    Bytes32 p{};
    p[0] = 1;
    return p;
}();

// The group order L, little-endian.
const Bytes32 group_order = bytes32_from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

// A point of order 8.
const Bytes32 torsion_point = bytes32_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");

Bytes32 add_points(const Bytes32& p, const Bytes32& q) {
    Bytes32 r{};
    EXPECT_EQ(crypto_core_ed25519_add(r.data(), p.data(), q.data()), 0);
    return r;
}

Bytes32 sub_points(const Bytes32& p, const Bytes32& q) {
    Bytes32 r{};
    EXPECT_EQ(crypto_core_ed25519_sub(r.data(), p.data(), q.data()), 0);
    return r;
}

Bytes32 times_base(const Bytes32& s) {
    Bytes32 r{};
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(r.data(), s.data()), 0);
    return r;
}

Bytes32 times_point(const Bytes32& s, const Bytes32& p) {
    Bytes32 r{};
    EXPECT_EQ(crypto_scalarmult_ed25519_noclamp(r.data(), s.data(), p.data()), 0);
    return r;
}

// [n]P by repeated addition, for the small multiples of a torsion point.
Bytes32 small_multiple(unsigned n, const Bytes32& p) {
    Bytes32 r = identity;
    for (unsigned i = 0; i < n; ++i) r = add_points(r, p);
    return r;
}

Bytes32 times_eight(Bytes32 p) {
    for (int i = 0; i < 3; ++i) p = add_points(p, p);
    return p;
}

Bytes32 random_scalar() {
    Bytes32 s{};
    crypto_core_ed25519_scalar_random(s.data());
    return s;
}

// k = SHA-512(R || A || M) reduced modulo L, the Ed25519 challenge.
Bytes32 challenge(const Bytes32& r, const Bytes32& a, std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 64> hash{};
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, r.data(), r.size());
    crypto_hash_sha512_update(&state, a.data(), a.size());
    crypto_hash_sha512_update(&state, message.data(), message.size());
    crypto_hash_sha512_final(&state, hash.data());
    Bytes32 k{};
    crypto_core_ed25519_scalar_reduce(k.data(), hash.data());
    return k;
}

std::string signature_text(const Bytes32& r, const Bytes32& s) {
    std::array<std::uint8_t, 64> sig{};
    std::memcpy(sig.data(), r.data(), 32);
    std::memcpy(sig.data() + 32, s.data(), 32);
    return standard_base64(sig);
}

class VerifyInstaller : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }

    // The manifest record for `bytes` with a signature text of our own making.
    static Latest latest_signed_by(std::span<const std::uint8_t> bytes, std::string signature) {
        Latest latest;
        latest.version = "1.0.0";
        latest.file = "setup.exe";
        latest.size = bytes.size();
        latest.sha512 = test::sha512_base64(bytes);
        latest.signature = std::move(signature);
        return latest;
    }

    const std::vector<std::uint8_t> installer = test::bytes_of(std::string_view("MZ\x90\x00 an installer\xff\x01", 17));
    const test::SigningKey key = test::test_pdf_key();
    const Latest latest = test::latest_for("1.0.0", "setup.exe", installer, key);
};

TEST_F(VerifyInstaller, AcceptsTheSignedInstaller) {
    const auto result = verify_installer(installer, latest, key.public_key_text());
    EXPECT_TRUE(result) << result.error();

    const std::vector<std::uint8_t> empty;
    const auto empty_result =
        verify_installer(empty, test::latest_for("1", "e.exe", empty, key), key.public_key_text());
    EXPECT_TRUE(empty_result) << empty_result.error();
}

// Each case breaks one thing and, where it can, later checks too, so the
// expected text also shows the order of the checks.
TEST_F(VerifyInstaller, ReportsTheFirstFailedCheck) {
    const std::string good_key = key.public_key_text();
    std::string pad_bits_key = good_key;
    // The last letter of a valid text has its pad bits clear, so the next
    // letter of the alphabet differs from it in the lowest pad bit only.
    ++pad_bits_key.back();
    std::string pad_bits_signature = latest.signature;
    ++pad_bits_signature[85];

    std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512(digest.data(), installer.data(), installer.size());
    std::string hex_digest(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex_digest.data(), hex_digest.size(), digest.data(), digest.size());
    hex_digest.pop_back();

    std::vector<std::uint8_t> sixty_three(63, 0x5a);
    std::vector<std::uint8_t> sixty_five(65, 0x5a);

    std::vector<std::uint8_t> changed = installer;
    changed[5] ^= 0x20;

    std::vector<std::uint8_t> shorter(installer.begin(), installer.end() - 1);
    std::vector<std::uint8_t> longer = installer;
    longer.push_back(0);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::function<void(Latest&)> change;
        std::string key;
        std::string text;
    };
    const auto keep = [](Latest&) {};
    const std::string size_text = std::to_string(installer.size());
    const std::vector<Case> cases = {
        {"one byte short", shorter, keep, "x", "size " + std::to_string(shorter.size()) + " != " + size_text},
        {"one byte long", longer, keep, good_key, "size " + std::to_string(longer.size()) + " != " + size_text},
        {"size of zero", installer, [](Latest& l) { l.size = 0; }, good_key, "size " + size_text + " != 0"},
        {"changed byte", changed, keep, "x", "sha512 mismatch"},
        {"hex digest", installer, [&](Latest& l) { l.sha512 = hex_digest; }, good_key, "sha512 mismatch"},
        {"digest without padding", installer, [](Latest& l) { l.sha512.resize(86); }, good_key, "sha512 mismatch"},
        {"digest with a line break", installer, [](Latest& l) { l.sha512.insert(44, "\n"); }, good_key,
         "sha512 mismatch"},
        {"key with padding", installer, [](Latest& l) { l.signature = "x"; }, good_key + "=", "bad public key"},
        {"key of 44 characters", installer, keep, good_key + "A", "bad public key"},
        {"key of 42 characters", installer, keep, good_key.substr(0, 42), "bad public key"},
        {"key with pad bits", installer, keep, pad_bits_key, "bad public key"},
        {"key in the standard alphabet", installer, keep, "+" + good_key.substr(1), "bad public key"},
        {"key with a blank", installer, keep, good_key.substr(0, 20) + " " + good_key.substr(20, 22),
         "bad public key"},
        {"empty key", installer, keep, "", "bad public key"},
        {"key off the curve", installer, [](Latest& l) { l.signature = "x"; },
         key_text(bytes32_from_hex("0200000000000000000000000000000000000000000000000000000000000000")),
         "public key is not a curve point"},
        {"key with y not below p", installer, keep,
         key_text(bytes32_from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
         "public key is not a curve point"},
        {"key with x zero and its sign bit set", installer, keep,
         key_text(bytes32_from_hex("0100000000000000000000000000000000000000000000000000000000000080")),
         "public key is not a curve point"},
        {"signature without padding", installer, [](Latest& l) { l.signature.resize(86); }, good_key,
         "bad signature encoding"},
        {"signature with a line break", installer, [](Latest& l) { l.signature.insert(40, "\r\n"); }, good_key,
         "bad signature encoding"},
        {"signature of 63 bytes", installer, [&](Latest& l) { l.signature = standard_base64(sixty_three); },
         good_key, "bad signature encoding"},
        {"signature of 65 bytes", installer, [&](Latest& l) { l.signature = standard_base64(sixty_five); },
         good_key, "bad signature encoding"},
        {"signature with pad bits", installer, [&](Latest& l) { l.signature = pad_bits_signature; }, good_key,
         "bad signature encoding"},
        {"signature in the url-safe alphabet without padding", installer,
         [&](Latest& l) {
             std::array<std::uint8_t, 64> raw{};
             raw.fill(0xfb);  // encodes to '+' and '/' in the standard alphabet
             l.signature = base64(raw, sodium_base64_VARIANT_URLSAFE);
         },
         good_key, "bad signature encoding"},
        {"empty signature", installer, [](Latest& l) { l.signature.clear(); }, good_key, "bad signature encoding"},
        {"signature by another key", installer,
         [&](Latest& l) { l.signature = test::sign_base64(test::test_image_key(), installer); }, good_key,
         "signature mismatch"},
        {"signature over the digest", installer,
         [&](Latest& l) { l.signature = test::sign_base64(key, digest); }, good_key, "signature mismatch"},
        {"key of another signer", installer, keep, test::test_image_key().public_key_text(), "signature mismatch"},
    };
    for (const Case& c : cases) {
        Latest changed_latest = latest;
        c.change(changed_latest);
        const auto result = verify_installer(c.bytes, changed_latest, c.key);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.text) << c.name;
    }
}

// libsodium 1.0.18 reads every byte from 0x80 to 0xff as the last letter of
// the alphabet, so such a byte in place of that letter must not pass.
TEST_F(VerifyInstaller, RefusesHighBytesStandingInForTheLastLetter) {
    // Find a key and signature whose texts hold the letter of value 63.
    std::vector<std::uint8_t> bytes = installer;
    test::SigningKey signer = key;
    for (std::uint8_t fill = 1; signer.public_key_text().find('_') == std::string::npos; ++fill) {
        signer = test::signing_key_from_seed(fill);
    }
    std::string signature = test::sign_base64(signer, bytes);
    while (signature.find('/') == std::string::npos) {
        bytes.push_back(0x42);
        signature = test::sign_base64(signer, bytes);
    }
    const Latest good = latest_signed_by(bytes, signature);
    const auto accepted = verify_installer(bytes, good, signer.public_key_text());
    ASSERT_TRUE(accepted) << accepted.error();

    for (char high : {'\x80', '\xbf', '\xff'}) {
        std::string key_text = signer.public_key_text();
        key_text[key_text.find('_')] = high;
        EXPECT_EQ(verify_installer(bytes, good, key_text).error(), "bad public key");

        Latest bad = good;
        bad.signature[bad.signature.find('/')] = high;
        EXPECT_EQ(verify_installer(bytes, bad, signer.public_key_text()).error(), "bad signature encoding");
    }
}

TEST_F(VerifyInstaller, RefusesSignatureWhoseScalarIsNotReduced) {
    std::array<std::uint8_t, 64> sig{};
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(sig.data(), sig.size(), latest.signature.data(), latest.signature.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    // S + L is the same scalar modulo L, so only the range check can refuse it.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = sig[32 + i] + group_order[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);
    Latest changed = latest;
    changed.signature = standard_base64(sig);
    EXPECT_EQ(verify_installer(installer, changed, key.public_key_text()).error(), "signature mismatch");
}

// With the neutral element as the key, R = [s]B and S = s satisfy the
// verification equation for any message: only the small-order rule refuses it.
TEST_F(VerifyInstaller, RefusesTheNeutralElementAsKey) {
    const Bytes32 s = random_scalar();
    const Latest forged = latest_signed_by(installer, signature_text(times_base(s), s));
    EXPECT_EQ(verify_installer(installer, forged, key_text(identity)).error(), "signature mismatch");
}

// R is the neutral element and S = k·a, so [S]B − [k]A equals R: the equation
// holds and only the small-order rule for R refuses the signature.
TEST_F(VerifyInstaller, RefusesSmallOrderR) {
    const Bytes32 a = random_scalar();
    const Bytes32 public_key = times_base(a);
    const Bytes32 k = challenge(identity, public_key, installer);
    Bytes32 s{};
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    ASSERT_EQ(sub_points(times_base(s), times_point(k, public_key)), identity);

    const Latest forged = latest_signed_by(installer, signature_text(identity, s));
    EXPECT_EQ(verify_installer(installer, forged, key_text(public_key)).error(), "signature mismatch");
}

// A key with a small-order component, A' = A + T. A signature made with A's
// scalar satisfies the cofactored equation, [8]([S]B − [k]A' − R) = 0, but the
// strict one only when [k]T happens to vanish. A verifier on the cofactored
// rule accepts it; ours must not.
TEST_F(VerifyInstaller, RefusesWhatOnlyTheCofactoredEquationAccepts) {
    // T has order exactly 8.
    const Bytes32 four_t = add_points(add_points(torsion_point, torsion_point), add_points(torsion_point, torsion_point));
    ASSERT_NE(four_t, identity);
    ASSERT_EQ(add_points(four_t, four_t), identity);

    const Bytes32 a = random_scalar();
    const Bytes32 honest_key = times_base(a);
    const Bytes32 mixed_key = add_points(honest_key, torsion_point);

    const auto sign = [&](const Bytes32& r, const Bytes32& signer_key) {
        const Bytes32 big_r = times_base(r);
        const Bytes32 k = challenge(big_r, signer_key, installer);
        Bytes32 ka{};
        crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
        Bytes32 s{};
        crypto_core_ed25519_scalar_add(s.data(), r.data(), ka.data());
        return std::tuple{big_r, k, s};
    };

    // Find a nonce whose challenge is not a multiple of 8, so that [k]T is not neutral.
    Bytes32 r{}, big_r{}, k{}, s{};
    do {
        r = random_scalar();
        std::tie(big_r, k, s) = sign(r, mixed_key);
    } while (k[0] % 8 == 0);

    // libsodium multiplies only points of the prime-order subgroup, so [k]A'
    // is taken as [k]A + [k mod 8]T.
    const Bytes32 k_mixed = add_points(times_point(k, honest_key), small_multiple(k[0] % 8u, torsion_point));
    const Bytes32 residue = sub_points(sub_points(times_base(s), k_mixed), big_r);
    ASSERT_NE(residue, identity);                // the strict equation fails
    ASSERT_EQ(times_eight(residue), identity);   // the cofactored one holds

    const Latest forged = latest_signed_by(installer, signature_text(big_r, s));
    EXPECT_EQ(verify_installer(installer, forged, key_text(mixed_key)).error(), "signature mismatch");

    // The same construction with the honest key is a valid signature, so the
    // refusal above comes from the small-order component alone.
    const auto [honest_r, honest_k, honest_s] = sign(r, honest_key);
    const Latest honest = latest_signed_by(installer, signature_text(honest_r, honest_s));
    const auto result = verify_installer(installer, honest, key_text(honest_key));
    EXPECT_TRUE(result) << result.error();
}

// The test build of the program carries these public keys; the seeds must keep producing them.
TEST(ReleaseFixture, SeededKeysMatchTheTestBuildKeys) {
    EXPECT_EQ(test::test_pdf_key().public_key_text(), "0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc");
    EXPECT_EQ(test::test_image_key().public_key_text(), "oJql9HpnWYAv-VX43C0qFKXJnSO-l_hkEn_5ODRVpPA");
}

// The streaming digest, whichever library serves it in this build, against
// the standard's own examples: one piece, byte by byte, and pieces that split
// the 128-byte blocks anywhere, with empty pieces between them.
TEST(Sha512Stream, GivesTheStandardDigestsWhateverThePieces) {
    struct Case {
        std::string message;
        std::string_view digest_hex;
    };
    const Case cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.message.data());
        const std::size_t n = c.message.size();
        for (std::size_t piece : {n + 1, std::size_t{1}, std::size_t{111}, std::size_t{129}, std::size_t{4093}}) {
            if (piece == 1 && n > 1000) continue;  // a million calls add nothing to a thousand
            Sha512Stream stream;
            for (std::size_t at = 0; at < n; at += piece) {
                stream.update(std::span(bytes + at, std::min(piece, n - at)));
                stream.update({});
            }
            const auto digest = stream.finish();
            ASSERT_TRUE(digest.has_value());
            std::string hex(digest->size() * 2 + 1, '\0');
            sodium_bin2hex(hex.data(), hex.size(), digest->data(), digest->size());
            hex.pop_back();
            EXPECT_EQ(hex, c.digest_hex) << n << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace orvel

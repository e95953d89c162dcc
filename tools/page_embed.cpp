/*
 * Builds the embedded forms of page files: one Brotli stream per file and the quoted 'sha256-…'
 * policy source for a script. The hash is taken over text that crlf_to_lf has normalized.
 */
#include "page_embed.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>

namespace orvel::tools {

std::expected<std::string, std::string> brotli_compress(std::string_view bytes) {
    // The buffer is sized by the encoder's own worst-case bound plus 16 spare bytes. out_size goes
    // in as the capacity and comes back as the written length.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t out_size = out.size();
    const BROTLI_BOOL ok = BrotliEncoderCompress(
        BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
        reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (ok != BROTLI_TRUE) {
        return std::unexpected(std::string("brotli compression failed"));
    }
    out.resize(out_size);
    return out;
}

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly followed by LF is dropped; a lone CR stays, so "a\r\nb\r" becomes
        // "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string script_hash_source(std::string_view script) {
    const std::string text = crlf_to_lf(script);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    // 32 bytes give 44 Base64 characters and the terminating zero.
    std::array<unsigned char, 48> encoded{};
    // The returned length excludes the terminating zero, so 32 digest bytes give 44.
    const int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)) + "'";
}

}  // namespace orvel::tools

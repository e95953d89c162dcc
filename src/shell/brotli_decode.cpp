// Brotli streams of the embedded page, decoded with Debian's libbrotlidec.
#include <brotli/decode.h>

#include <cstdint>
#include <memory>

#include "shell/page_serving.hpp"

namespace orvel::shell {

// Decodes one complete Brotli stream held in memory into a string with libbrotlidec's streaming
// decoder, 16 KiB of output at a time. The unique_ptr frees the decoder instance on every return
// path. A result comes back only when the stream ends exactly at the end of the input; a
// truncated, corrupt or over-long stream gives an error text instead.
std::expected<std::string, std::string> brotli_decompress(std::string_view stream) {
    const std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) {
        return std::unexpected(std::string("out of memory"));
    }
    std::string out;
    std::size_t available_in = stream.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    std::uint8_t buffer[16384];
    // Only NEEDS_MORE_OUTPUT falls through to another round. For example, 40000 decoded bytes take
    // three rounds of 16384, 16384 and 7232.
    for (;;) {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // What this round wrote is appended before the result is checked, so the last chunk is
        // kept when the call reports success.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes left over after a finished stream mean the input was longer than one stream.
            if (available_in != 0) {
                return std::unexpected(std::string("trailing bytes after the brotli stream"));
            }
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            // The whole input was given in the first round, so a request for more input can only
            // mean the stream stops early.
            return std::unexpected(std::string("truncated brotli stream"));
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) {
            return std::unexpected(std::string("corrupt brotli stream: ") +
                                   BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

}  // namespace orvel::shell

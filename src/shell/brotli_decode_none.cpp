// Builds without a Brotli decoder (the Windows build: Debian has no mingw
// build of it) embed their page files as they are, so no stream ever needs
// one; a stream that still arrives is refused rather than served as it is.
#include "shell/page_serving.hpp"

namespace orvel::shell {

std::expected<std::string, std::string> brotli_decompress(std::string_view) {
    return std::unexpected(std::string("this build reads no brotli streams"));
}

}  // namespace orvel::shell

// Turning the page files into what the program embeds: Brotli streams and
// the script hash sources of the page's security policy. Used by the build
// and by the test host that serves other page sets.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvel::tools {

// One complete Brotli stream of `bytes` at the highest quality.
std::expected<std::string, std::string> brotli_compress(std::string_view bytes);

// The text with every CR LF pair turned into a single LF.
std::string crlf_to_lf(std::string_view text);

// "'sha256-<standard Base64 with padding>'" over the script text with its
// CR LF pairs turned into LF: the form in which a browser hashes the text of
// a script that arrived with CR LF line ends.
std::string script_hash_source(std::string_view script);

}  // namespace orvel::tools

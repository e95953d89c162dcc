// Answering a request of the page: which embedded file, its bytes, type and
// security policy. Free of the toolkit, so it is tested without a window.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/page_assets.hpp"

namespace orvel::shell {

struct ServedFile {
    std::string path;          // the key of the file served
    std::string body;          // decompressed
    std::string content_type;  // with its charset
    std::string policy;        // the Content Security Policy of a document; empty otherwise
};

// The key for a request path: the path itself, then with ".html", then with
// "/index.html", and last "/index.html", so every path gets the document.
// Empty when not even the document is embedded.
std::string resolve_page_path(const PageAssets& assets, std::string_view request_path);

// One complete Brotli stream decoded. Builds without a decoder refuse every
// stream; their page files are embedded as they are.
std::expected<std::string, std::string> brotli_decompress(std::string_view stream);

// The policy with hash sources (and nonces) added to script-src and
// style-src. A directive the policy lacks starts from default-src's sources,
// so that adding a hash does not take away what default-src allowed.
std::string complete_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                            const std::vector<std::string>& style_sources);

std::expected<ServedFile, std::string> serve_page_file(const PageAssets& assets, std::string_view policy,
                                                       std::string_view request_path);

}  // namespace orvel::shell

// The page files a window serves, as the program's build embedded them: compressed, with
// the hash sources the page's security policy needs. Read-only at run time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvel {

// The policy directive a hash source belongs to.
enum class PolicyDirective { script, style };

// One Content Security Policy hash source, "'sha256-<Base64>'".
struct PolicyHash {
    PolicyDirective kind = PolicyDirective::script;
    std::string source;
};

// How the files are stored: compressed where the build has a Brotli
// decoder, as they are where it has none.
enum class PageEncoding { brotli, none };

struct PageAssets {
    PageEncoding encoding = PageEncoding::brotli;
    // Request path ("/index.html") to the file as `encoding` stores it: one
    // complete Brotli stream, or the bytes themselves.
    std::map<std::string, std::string, std::less<>> files;
    // Hash sources for every page served.
    std::vector<PolicyHash> common_hashes;
    // Hash sources for one page only, by page path.
    std::map<std::string, std::vector<PolicyHash>, std::less<>> page_hashes;
};

}  // namespace orvel

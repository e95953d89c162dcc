/*
 * Turns a request path into a served embedded file. resolve_page_path picks the key, and
 * serve_page_file reads the stored bytes, decompressing them when the assets are Brotli-encoded.
 * It sets a content type from the extension and, for HTML documents only, builds the Content
 * Security Policy. To do that it splits the given policy into directives, appends the shared and
 * per-page hash sources to script-src and style-src, and joins the directives again. Every
 * function works only on the assets and policy it is given and keeps no state between calls.
 */
#include "shell/page_serving.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace orvel::shell {
namespace {

// One policy directive: its name, and its whole source list as one space-separated text, which is
// empty when the directive has none.
struct Directive {
    std::string name;
    std::string sources;
};

// Strips only spaces and tabs from both ends; other whitespace, such as a newline, stays part of
// the text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits on ';' and then at the first space or tab, so "default-src 'self'; img-src *" gives
// {default-src, 'self'} and {img-src, *}. Empty parts, such as the one after a trailing ';', are
// skipped, and duplicate names are kept in their order.
std::vector<Directive> split_policy(std::string_view policy) {
    std::vector<Directive> out;
    while (!policy.empty()) {
        const std::size_t semicolon = policy.find(';');
        const std::string_view part = trim(policy.substr(0, semicolon));
        // When no ';' remains, the part just taken was the last one, and the loop ends on its next
        // check.
        policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
        if (part.empty()) {
            continue;
        }
        const std::size_t blank = part.find_first_of(" \t");
        out.push_back({std::string(part.substr(0, blank)),
                       blank == std::string_view::npos ? std::string() : std::string(trim(part.substr(blank)))});
    }
    return out;
}

// Appends to the last directive of that name. With no sources, the directives are left exactly as
// parsed, so no empty directive is ever created.
void add_sources(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& sources) {
    if (sources.empty()) {
        return;
    }
    Directive* target = nullptr;
    for (Directive& directive : directives) {
        if (directive.name == name) {
            target = &directive;
        }
    }
    // A missing directive starts as a copy of default-src's sources, taken from the last
    // default-src if it appears twice. For example, "default-src 'self'" plus hash H gives
    // "script-src 'self' H".
    if (target == nullptr) {
        std::string inherited;
        for (const Directive& directive : directives) {
            if (directive.name == "default-src") {
                inherited = directive.sources;
            }
        }
        directives.push_back({std::string(name), inherited});
        target = &directives.back();
    }
    for (const std::string& source : sources) {
        if (!target->sources.empty()) {
            target->sources += ' ';
        }
        target->sources += source;
    }
}

// Chosen by the path's suffix alone; any other extension is served as generic bytes.
std::string content_type_of(std::string_view path) {
    const auto ends = [&](std::string_view suffix) { return path.ends_with(suffix); };
    if (ends(".html")) {
        return "text/html; charset=utf-8";
    }
    if (ends(".js")) {
        return "text/javascript; charset=utf-8";
    }
    if (ends(".css")) {
        return "text/css; charset=utf-8";
    }
    if (ends(".png")) {
        return "image/png";
    }
    if (ends(".svg")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

}  // namespace

std::string resolve_page_path(const PageAssets& assets, std::string_view request_path) {
    std::string path(request_path);
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    // For "/about" the keys tried are "/about", "/about.html", "/about/index.html", then
    // "/index.html". A request of "" becomes "/" and tries "/", "/.html", then "/index.html"
    // twice.
    for (const std::string& candidate :
         {path, path + ".html", (path.ends_with('/') ? path : path + "/") + "index.html", std::string("/index.html")}) {
        if (assets.files.contains(candidate)) {
            return candidate;
        }
    }
    return {};
}

std::string complete_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                            const std::vector<std::string>& style_sources) {
    std::vector<Directive> directives = split_policy(policy);
    add_sources(directives, "script-src", script_sources);
    add_sources(directives, "style-src", style_sources);
    // Rejoins with "; " between directives and one space before the sources, so a name without
    // sources is written alone.
    std::string out;
    for (const Directive& directive : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += directive.name;
        if (!directive.sources.empty()) {
            out += ' ' + directive.sources;
        }
    }
    return out;
}

std::expected<ServedFile, std::string> serve_page_file(const PageAssets& assets, std::string_view policy,
                                                       std::string_view request_path) {
    ServedFile file;
    file.path = resolve_page_path(assets, request_path);
    if (file.path.empty()) {
        return std::unexpected("no page for " + std::string(request_path));
    }
    // The key came from resolve_page_path, which returns only keys present in files, so this find
    // cannot miss.
    const std::string& stored = assets.files.find(file.path)->second;
    auto body = assets.encoding == PageEncoding::brotli ? brotli_decompress(stored)
                                                         : std::expected<std::string, std::string>(stored);
    if (!body) {
        return std::unexpected(file.path + ": " + body.error());
    }
    file.body = std::move(*body);
    file.content_type = content_type_of(file.path);
    // Only documents get a policy; for every other file it stays empty.
    if (file.path.ends_with(".html")) {
        std::vector<std::string> scripts;
        std::vector<std::string> styles;
        // Sorts each hash into scripts or styles by its kind. The shared hashes are taken before
        // the page's own, so they come first in the directive.
        const auto take = [&](const std::vector<PolicyHash>& hashes) {
            for (const PolicyHash& hash : hashes) {
                (hash.kind == PolicyDirective::script ? scripts : styles).push_back(hash.source);
            }
        };
        take(assets.common_hashes);
        if (const auto own = assets.page_hashes.find(file.path); own != assets.page_hashes.end()) {
            take(own->second);
        }
        file.policy = complete_policy(policy, scripts, styles);
    }
    return file;
}

}  // namespace orvel::shell

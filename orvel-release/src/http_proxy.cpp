// Proxy selection: the environment's variables, then the user's Internet
// Settings for what they leave unset.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "http_proxy.hpp"

namespace orvel {


namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Byte-wise ASCII lower-casing.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// An empty variable counts as unset, like an absent one.
std::optional<std::string> env_first(std::initializer_list<const char*> names) {
    // Names are tried in the order given, so the upper-case spelling wins when both are set and
    // non-empty.
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return std::string(value);
    }
    return std::nullopt;
}

// "host:port" is an http proxy; libcurl reads it the same way, but the
// scheme makes the chosen value unambiguous.
std::string proxy_url(std::string_view value) {
    value = trimmed(value);
    if (value.find("://") != std::string_view::npos) return std::string(value);
    return "http://" + std::string(value);
}

// "*" matches any run of characters; both sides already lower case.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking: star holds the last '*' seen and mark the text position it
    // has consumed up to; on a mismatch the '*' takes one more character and matching resumes
    // after it. "*.example.org" matches "a.example.org".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

ProxyConfig proxy_config(const InternetProxySource& internet_settings) {
    ProxyConfig config;
    const auto all = env_first({"ALL_PROXY", "all_proxy"});
    if (auto v = env_first({"HTTP_PROXY", "http_proxy"}); v || all) config.http = proxy_url(v ? *v : *all);
    if (auto v = env_first({"HTTPS_PROXY", "https_proxy"}); v || all) config.https = proxy_url(v ? *v : *all);
    config.no_proxy = env_first({"NO_PROXY", "no_proxy"});

    // The settings are consulted only if some value is still unset and a source was given;
    // release_client() passes an empty function, so it never consults them.
    if ((config.http && config.https && config.no_proxy) || !internet_settings) return config;
    const auto settings = internet_settings();
    if (!settings || settings->proxy_enable == 0) return config;

    std::optional<std::string> http;
    std::optional<std::string> https;
    const std::string_view server = trimmed(settings->proxy_server);
    // The per-scheme form "http=a:1;https=b:2": entries without '=' or with an empty address are
    // skipped, and a later entry for the same scheme replaces an earlier one.
    if (server.find('=') != std::string_view::npos) {
        std::size_t start = 0;
        // Using <= lets the entry after the last ';' be read; start then passes the end and the
        // loop stops.
        while (start <= server.size()) {
            const std::size_t end = std::min(server.find(';', start), server.size());
            const std::string_view entry = trimmed(server.substr(start, end - start));
            start = end + 1;
            const std::size_t eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            const std::string key = lower(trimmed(entry.substr(0, eq)));
            const std::string_view address = trimmed(entry.substr(eq + 1));
            if (address.empty()) continue;
            if (key == "http") http = proxy_url(address);
            if (key == "https") https = proxy_url(address);
        }
    } else if (!server.empty()) {
        // A single address serves both schemes.
        http = https = proxy_url(server);
    }
    // Environment values win per scheme; settings fill only the gaps.
    if (!config.http) config.http = http;
    if (!config.https) config.https = https;

    // The settings' bypass list is used only when NO_PROXY is unset, never merged with it.
    if (!config.no_proxy) {
        std::string_view list = settings->proxy_override;
        std::size_t start = 0;
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(';', start), list.size());
            const std::string entry = lower(trimmed(list.substr(start, end - start)));
            start = end + 1;
            if (entry == "<local>")
                config.bypass_local = true;
            else if (!entry.empty())
                config.bypass.push_back(entry);
        }
    }
    return config;
}

ProxyChoice choose_proxy(const ProxyConfig& config, std::string_view scheme, std::string_view host) {
    ProxyChoice choice;
    // Any scheme other than "https" takes the http proxy.
    const auto& proxy = scheme == "https" ? config.https : config.http;
    choice.proxy = proxy.value_or("");
    if (config.no_proxy) {
        // The environment's list keeps its usual meaning; libcurl applies it.
        choice.no_proxy = *config.no_proxy;
        return choice;
    }
    const std::string h = lower(host);
    const bool local = h.find('.') == std::string::npos && h.find(':') == std::string::npos;
    if ((config.bypass_local && local) ||
        std::ranges::any_of(config.bypass, [&](const std::string& pattern) { return glob_match(pattern, h); }))
        choice.proxy.clear();
    return choice;
}

}  // namespace orvel

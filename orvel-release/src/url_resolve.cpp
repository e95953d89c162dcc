#include "url_resolve.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

#include <curl/curl.h>

// libcurl's URL API does the parsing, dot-segment removal, IPv4/IPv6 host
// normalisation and default-port removal. It differs from the WHATWG URL
// standard in ways that change which file a relative reference names, so the
// reference is prepared first the way a WHATWG parser would read it:
//   - leading and trailing C0 controls and spaces are stripped, and tabs, line
//     feeds and carriage returns inside are removed (libcurl encodes or
//     refuses them);
//   - in http(s) URLs a backslash before the query counts as "/" (libcurl
//     keeps it);
//   - an empty reference, or one that is only a fragment, names the base
//     itself (libcurl drops the base's last segment);
//   - "%2e" and "%2e%2e" path segments (any case) are dot segments;
//   - "https:x" and "https:/x" against an https base are relative references,
//     and a special scheme followed by any number of slashes starts an
//     authority ("http:x" is "http://x/");
//   - the path, query and fragment are percent-encoded with the standard's
//     sets and upper-case hex digits, so libcurl has nothing left to encode
//     (it writes "+" for a space in a query and lower-case escapes);
//   - the host is lower-cased;
//   - a relative path whose first segment holds a colon ("1x://h/a") stays a
//     path (libcurl takes anything before the colon for a scheme).
//   - an absolute URL of a scheme other than the special ones, which libcurl
//     mostly refuses ("mailto:x", "data:,x"), is kept in its prepared form,
//     so that the HTTP client refuses it rather than the parser.
// Differences that remain, none of which arises for a manifest's http(s)
// URLs and relative file names: hosts outside ASCII go through libcurl's IDN
// conversion rather than the standard's UTS 46 mapping; forbidden host code
// points and port numbers are checked by libcurl's rules; user names and
// passwords are not re-encoded; URLs of non-special schemes are not
// normalised and serve as no base; and "file:" URLs follow libcurl's rules
// for drive letters and hosts. An "http:" or "ftp:" result is still refused
// by the HTTP client.

namespace orvel {
namespace {

struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

std::string parser_error(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_SCHEME: return "relative url without a base";
        case CURLUE_NO_HOST: return "empty host";
        case CURLUE_BAD_HOSTNAME: return "invalid domain character";
        case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
        case CURLUE_BAD_IPV6: return "invalid ipv6 address";
        case CURLUE_OUT_OF_MEMORY: return "out of memory";
        default: break;
    }
    std::string text = curl_url_strerror(code);
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines inside go.
std::string cleaned(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

// The scheme, lower-cased, when `text` starts with one followed by ":".
std::optional<std::string> scheme_of(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == ':') return lower(text.substr(0, i));
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

enum class Component { path, query, fragment, special_query };

bool needs_encoding(unsigned char c, Component part) {
    if (c < 0x20 || c > 0x7e) return true;
    switch (part) {
        case Component::path: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
                                c == '{' || c == '}';
        case Component::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Component::special_query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case Component::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    }
    return false;
}

std::string encoded(std::string_view text, Component part) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, part)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Path segments that the standard reads as "." or ".." in their encoded forms.
std::string decoded_dot_segments(std::string_view path) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string segment = lower(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (segment == "%2e")
            out += ".";
        else if (segment == "%2e%2e" || segment == ".%2e" || segment == "%2e.")
            out += "..";
        else
            out += path.substr(start, end == std::string_view::npos ? end : end - start);
        if (end == std::string_view::npos) break;
        out += '/';
        start = end + 1;
    }
    return out;
}

// `text` (scheme already removed) with its path, query and fragment encoded.
std::string prepared_rest(std::string_view text, bool special) {
    std::string s(text);
    if (special) {
        const std::size_t stop = std::min(s.find_first_of("?#"), s.size());
        std::replace(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(stop), '\\', '/');
    }
    std::string out;
    std::size_t pos = 0;
    if (s.starts_with("//")) {
        const std::size_t end = std::min(s.find_first_of("/?#", 2), s.size());
        out = s.substr(0, end);
        pos = end;
    }
    const std::size_t query = s.find('?', pos);
    const std::size_t fragment = s.find('#', pos);
    const std::size_t path_end = std::min({query, fragment, s.size()});
    out += encoded(decoded_dot_segments(std::string_view(s).substr(pos, path_end - pos)), Component::path);
    if (query != std::string::npos && query < fragment) {
        const std::size_t query_end = std::min(fragment, s.size());
        out += '?';
        out += encoded(std::string_view(s).substr(query + 1, query_end - query - 1),
                       special ? Component::special_query : Component::query);
    }
    if (fragment != std::string::npos) {
        out += '#';
        out += encoded(std::string_view(s).substr(fragment + 1), Component::fragment);
    }
    return out;
}

// Any run of slashes after a special scheme (other than file:) starts the
// authority, as in the standard.
std::string with_two_slashes(std::string_view rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return "//" + std::string(rest);
}

std::expected<std::string, std::string> serialised(CURLU* url) {
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
        const std::string lowered = lower(host);
        if (lowered != host) curl_url_set(url, CURLUPART_HOST, lowered.c_str(), 0);
    }
    curl_free(host);
    char* text = nullptr;
    CURLUcode rc = curl_url_get(url, CURLUPART_URL, &text, CURLU_NO_DEFAULT_PORT | CURLU_PUNYCODE);
    if (rc != CURLUE_OK) rc = curl_url_get(url, CURLUPART_URL, &text, CURLU_NO_DEFAULT_PORT);
    if (rc != CURLUE_OK) return std::unexpected(parser_error(rc));
    std::string out(text);
    curl_free(text);
    return out;
}

std::expected<std::string, std::string> prepared_absolute(std::string_view text) {
    const std::string clean = cleaned(text);
    const auto scheme = scheme_of(clean);
    if (!scheme) return std::unexpected(std::string("relative url without a base"));
    std::string rest = clean.substr(scheme->size() + 1);
    const bool special = is_special(*scheme);
    if (special && *scheme != "file") {
        std::replace(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.find_first_of("?#"), rest.size())),
                     '\\', '/');
        rest = with_two_slashes(rest);
    }
    return *scheme + ":" + prepared_rest(rest, special);
}

}  // namespace

std::expected<std::string, std::string> parse_absolute_url(std::string_view text) {
    const auto prepared = prepared_absolute(text);
    if (!prepared) return std::unexpected(prepared.error());
    Url url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, prepared->c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK) {
        // The standard parses such a URL; it is the HTTP client that cannot use it.
        if (rc != CURLUE_OUT_OF_MEMORY && !is_special(url_scheme(*prepared))) return *prepared;
        return std::unexpected(parser_error(rc));
    }
    return serialised(url.get());
}

std::expected<std::string, std::string> resolve_url(std::string_view base_text, std::string_view reference) {
    const auto base = parse_absolute_url(base_text);
    if (!base) return std::unexpected(base.error());
    const std::string base_scheme(url_scheme(*base));
    const bool special = is_special(base_scheme);

    std::string ref = cleaned(reference);
    if (const auto scheme = scheme_of(ref)) {
        std::string rest = ref.substr(scheme->size() + 1);
        if (special && *scheme == base_scheme && *scheme != "file") {
            std::string slashes = rest;
            std::replace(slashes.begin(), slashes.end(), '\\', '/');
            // "https:x" and "https:/x" against an https base are relative.
            if (!slashes.starts_with("//")) ref = rest;
        }
        if (ref != rest) return parse_absolute_url(ref);
    }

    if (ref.empty() || ref.front() == '#') {
        std::string out = base->substr(0, base->find('#'));
        if (!ref.empty()) out += "#" + encoded(std::string_view(ref).substr(1), Component::fragment);
        return out;
    }

    std::string prepared = prepared_rest(ref, special);
    if (special && base_scheme != "file" && prepared.starts_with("//")) prepared = with_two_slashes(prepared);
    // A colon in the first segment of a relative path ("1x://h/a") is part of
    // the path, as what precedes it is no scheme; libcurl would read one there
    // and give a URL of that scheme.
    if (const std::size_t colon = prepared.find(':');
        colon != std::string::npos && colon < prepared.find_first_of("/?#"))
        prepared.insert(0, "./");

    Url url(curl_url());
    if (!url) return std::unexpected(std::string("out of memory"));
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base->c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return std::unexpected(parser_error(rc));
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, prepared.c_str(), CURLU_NON_SUPPORT_SCHEME);
        rc != CURLUE_OK)
        return std::unexpected(parser_error(rc));
    auto resolved = serialised(url.get());
    // libcurl checks a host given in a relative reference ("//h\x7f/") less
    // strictly than one in an absolute URL; the result must be a URL the
    // HTTP client can parse again.
    if (resolved) {
        if (const auto again = parse_absolute_url(*resolved); !again) return std::unexpected(again.error());
    }
    return resolved;
}

std::string_view url_scheme(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    const std::string_view scheme = url.substr(0, colon);
    if (scheme.empty() || !std::ranges::all_of(scheme, [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }))
        return {};
    return scheme;
}

std::string url_host(std::string_view text) {
    Url url(curl_url());
    if (!url) return {};
    const std::string copy(text);
    if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
    std::string out(host);
    curl_free(host);
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
    return out;
}

}  // namespace orvel

// The release client: one libcurl easy handle per client (so connections are
// reused within a call), proxies resolved when the client is built, and
// redirects followed here rather than by libcurl, so that every hop gets the
// proxy for its own scheme and the error texts name the right URL.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <curl/curl.h>

#include <orvel/release.hpp>

#include "http_limits.hpp"
#include "http_proxy.hpp"
#include "http_request.hpp"
#include "url_resolve.hpp"

namespace orvel {

// ---------------------------------------------------------------------------
// Limits

namespace {
std::mutex limits_mutex;
HttpLimits limits_value;
}  // namespace

HttpLimits current_http_limits() {
    std::lock_guard lock(limits_mutex);
    return limits_value;
}

ScopedHttpLimits::ScopedHttpLimits(const HttpLimits& limits) {
    std::lock_guard lock(limits_mutex);
    saved_ = std::exchange(limits_value, limits);
}

ScopedHttpLimits::~ScopedHttpLimits() {
    std::lock_guard lock(limits_mutex);
    limits_value = saved_;
}

// ---------------------------------------------------------------------------
// Proxies

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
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

    if ((config.http && config.https && config.no_proxy) || !internet_settings) return config;
    const auto settings = internet_settings();
    if (!settings || settings->proxy_enable == 0) return config;

    std::optional<std::string> http;
    std::optional<std::string> https;
    const std::string_view server = trimmed(settings->proxy_server);
    if (server.find('=') != std::string_view::npos) {
        std::size_t start = 0;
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
        http = https = proxy_url(server);
    }
    if (!config.http) config.http = http;
    if (!config.https) config.https = https;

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

// ---------------------------------------------------------------------------
// The client

struct HttpClient::Impl {
    CURL* easy = nullptr;
    ProxyConfig proxies;
    HttpLimits limits;
    ~Impl() {
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

namespace {

constexpr const char* builder_error = "builder error";

bool global_init() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

bool set_trust_store(CURL* easy) {
    // The system store is libcurl's built-in one; these variables point it
    // elsewhere, as they do for every OpenSSL program.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        if (curl_easy_setopt(easy, CURLOPT_CAINFO, file) != CURLE_OK) return false;
        if (curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file) != CURLE_OK) return false;
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        if (curl_easy_setopt(easy, CURLOPT_CAPATH, dir) != CURLE_OK) return false;
        if (curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, dir) != CURLE_OK) return false;
    }
    return true;
}

}  // namespace

std::expected<HttpClient, std::string> release_client(const InternetProxySource& internet_settings) {
    if (!global_init()) return std::unexpected(std::string(builder_error));
    auto impl = std::make_unique<HttpClient::Impl>();
    impl->easy = curl_easy_init();
    if (impl->easy == nullptr) return std::unexpected(std::string(builder_error));
    impl->limits = current_http_limits();
    impl->proxies = proxy_config(internet_settings);
    CURL* e = impl->easy;
    const bool ok = curl_easy_setopt(e, CURLOPT_USERAGENT, "orvel-setup/0.0.0") == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                                     static_cast<long>(impl->limits.connect.count())) == CURLE_OK &&
                    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK && set_trust_store(e);
    if (!ok) return std::unexpected(std::string(builder_error));
    return HttpClient(std::move(impl));
}

std::expected<HttpClient, std::string> release_client() { return release_client(InternetProxySource{}); }

// ---------------------------------------------------------------------------
// One exchange

namespace {

using Clock = std::chrono::steady_clock;

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view standard_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// What the callbacks learn about one hop.
struct Hop {
    const HttpRequest* request = nullptr;
    std::string url;
    long status = 0;
    std::string reason;
    std::optional<std::string> location;
    // The blank line that ends the final head has arrived: from here on a
    // failure is one of reading the body, not of sending the request.
    bool head_done = false;
    std::optional<std::string> redirect_to;  // resolved Location of a followed redirect
    bool error_status = false;
    bool stopped_by_body = false;
    // A callback threw; exceptions must not unwind through libcurl.
    bool callback_threw = false;
    std::chrono::milliseconds stall{0};
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_received = 0;
};

bool iequals_prefix(std::string_view line, std::string_view name) {
    return line.size() >= name.size() &&
           std::ranges::equal(line.substr(0, name.size()), name, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

void read_status_line(Hop& hop, std::string_view line) {
    hop.status = 0;
    hop.reason.clear();
    hop.location.reset();
    hop.head_done = false;
    line = without_line_end(line);
    const std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) return;
    long code = 0;
    for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return;
        code = code * 10 + (line[i] - '0');
    }
    hop.status = code;
    if (line.size() > sp + 4) hop.reason = std::string(trimmed(line.substr(sp + 4)));
}

size_t read_header(Hop& hop, char* data, size_t size, size_t count) {
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    hop.last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
        read_status_line(hop, line);
        return n;
    }
    if (without_line_end(line).empty()) {
        // End of a head; 1xx heads are followed by another status line.
        if (hop.status < 200) return n;
        hop.head_done = true;
        if (is_followed_redirect(hop.status) && hop.location) {
            // A Location that does not resolve leaves the 3xx as the answer.
            if (auto target = resolve_url(hop.url, *hop.location)) {
                hop.redirect_to = std::move(*target);
                return 0;
            }
        }
        if (hop.status >= 400 && hop.status <= 599) {
            hop.error_status = true;
            return 0;  // before any byte of the error's body
        }
        return n;
    }
    if (!hop.location && iequals_prefix(line, "location:"))
        hop.location = std::string(trimmed(without_line_end(line).substr(9)));
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    try {
        return read_header(hop, data, size, count);
    } catch (...) {
        hop.callback_threw = true;
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t n = size * count;
    hop.last_activity = Clock::now();
    if (n == 0) return 0;
    try {
        if (!hop.request->on_body(std::span(reinterpret_cast<const std::uint8_t*>(data), n))) {
            hop.stopped_by_body = true;
            return 0;
        }
    } catch (...) {
        // The body sink ran out of memory, or a caller's progress callback threw.
        hop.callback_threw = true;
        return 0;
    }
    return n;
}

// libcurl calls this at least about once a second, idle or not: the stall
// watchdog. (Its own low-speed check measures an average rate, which a
// server trickling a byte every few seconds stays under while still sending.)
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& hop = *static_cast<Hop*>(user);
    const auto now = Clock::now();
    if (received + sent != hop.last_received) {
        hop.last_received = received + sent;
        hop.last_activity = now;
    }
    return now - hop.last_activity >= hop.stall ? 1 : 0;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string send_error(std::string_view url) { return "error sending request for url (" + std::string(url) + ")"; }
std::string redirect_error(std::string_view url) {
    return "error following redirect for url (" + std::string(url) + ")";
}

constexpr int max_redirects = 10;

}  // namespace

std::string status_error_text(long status, std::string_view reason, std::string_view url) {
    std::string phrase(reason);
    if (phrase.empty()) phrase = std::string(standard_phrase(status));
    if (phrase.empty()) phrase = "<unknown status code>";
    const char* kind = status < 500 ? "client" : "server";
    return "HTTP status " + std::string(kind) + " error (" + std::to_string(status) + " " + phrase + ") for url (" +
           std::string(url) + ")";
}

HttpLimits client_limits(HttpClient& client) { return client.impl().limits; }

std::expected<HttpOutcome, std::string> http_get(HttpClient& client, const HttpRequest& request) {
    auto& impl = client.impl();
    CURL* e = impl.easy;

    auto first = parse_absolute_url(request.url);
    if (!first) return std::unexpected(std::string(builder_error));
    {
        const std::string_view scheme = url_scheme(*first);
        if ((scheme != "http" && scheme != "https") || url_host(*first).empty())
            return std::unexpected(std::string(builder_error) + " for url (" + *first + ")");
    }

    curl_slist* raw = curl_slist_append(nullptr, "Accept: */*");
    for (const auto& h : request.headers) raw = raw != nullptr ? curl_slist_append(raw, h.c_str()) : nullptr;
    const std::unique_ptr<curl_slist, SlistFree> headers(raw);
    if (!headers) return std::unexpected(std::string(builder_error));

    const auto start = Clock::now();
    std::string url = std::move(*first);
    for (int redirects = 0;; ++redirects) {
        Hop hop;
        hop.request = &request;
        hop.url = url;
        hop.stall = impl.limits.stall;

        long timeout_ms = 0;
        if (request.total_limit.count() > 0) {
            const auto left = request.total_limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            if (left.count() <= 0) return std::unexpected(send_error(url));
            timeout_ms = static_cast<long>(left.count());
        }
        const ProxyChoice proxy = choose_proxy(impl.proxies, url_scheme(url), url_host(url));

        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.proxy.c_str());
        curl_easy_setopt(e, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);

        const CURLcode rc = curl_easy_perform(e);
        // Nothing of this hop may be reached through the handle afterwards.
        curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, nullptr);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);

        if (hop.callback_threw) {
            if (hop.head_done) return std::unexpected(std::string("error decoding response body"));
            return std::unexpected(send_error(url));
        }
        if (hop.redirect_to) {
            const std::string_view scheme = url_scheme(*hop.redirect_to);
            if (redirects == max_redirects || (scheme != "http" && scheme != "https") ||
                url_host(*hop.redirect_to).empty())
                return std::unexpected(redirect_error(url));
            url = std::move(*hop.redirect_to);
            continue;
        }
        if (hop.error_status) return std::unexpected(status_error_text(hop.status, hop.reason, url));
        if (hop.stopped_by_body) return HttpOutcome{hop.status, url, true};
        if (rc == CURLE_OK) return HttpOutcome{hop.status, url, false};
        if (hop.head_done) return std::unexpected(std::string("error decoding response body"));
        return std::unexpected(send_error(url));
    }
}

// ---------------------------------------------------------------------------
// The manifest

std::expected<Latest, std::string> fetch_latest(HttpClient& client, std::string_view manifest_url) {
    std::vector<std::uint8_t> body;
    HttpRequest request;
    request.url = std::string(manifest_url);
    request.headers = {"Cache-Control: no-cache"};
    request.total_limit = client_limits(client).manifest;
    request.on_body = [&body](std::span<const std::uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
    };
    const auto outcome = http_get(client, request);
    if (!outcome) return std::unexpected(outcome.error());
    auto latest = parse_latest(body);
    // The reader's own description of the fault is not passed on.
    if (!latest) return std::unexpected(std::string("error decoding response body"));
    return latest;
}

}  // namespace orvel

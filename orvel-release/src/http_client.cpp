// The release client: one libcurl easy handle per client (so connections are
// reused within a call), proxies resolved when the client is built, and
// redirects followed here rather than by libcurl, so that every hop gets the
// proxy for its own scheme and the error texts name the right URL.

#include <algorithm>
#include <deque>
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
#include "http_status.hpp"
#include "http_trust.hpp"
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

// libcurl's global set-up must run before any other thread starts, as its
// documentation asks: it is not thread-safe, and it leaves OpenSSL's state
// for the thread that ran it, which on a pool worker is lost when the worker
// ends. So it runs while the program loads, on the main thread, rather than
// when the first client is built.
const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

bool global_init() { return curl_ready; }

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

// Head and body bytes over a sliding window of the stall limit: points a
// sixtieth of the window apart, the oldest one at or before the window's start.
class TransferPace {
public:
    TransferPace() = default;
    TransferPace(std::chrono::milliseconds window, std::size_t min_bytes)
        : window_(window), step_(window / 60), min_bytes_(min_bytes) {
        points_.push_back({started_, 0});
    }

    void moved(std::size_t n) { total_ += n; }

    // True once a whole window has passed with fewer than `min_bytes` moved in it.
    bool stalled(Clock::time_point now) {
        if (now - points_.back().at >= step_) points_.push_back({now, total_});
        while (points_.size() > 1 && points_[1].at <= now - window_) points_.pop_front();
        return now - started_ >= window_ && total_ - points_.front().total < min_bytes_;
    }

private:
    struct Point {
        Clock::time_point at;
        std::size_t total;
    };
    std::chrono::milliseconds window_{0};
    std::chrono::milliseconds step_{0};
    std::size_t min_bytes_ = 0;
    Clock::time_point started_ = Clock::now();
    std::size_t total_ = 0;
    std::deque<Point> points_;
};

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
    // A Location came with a followed redirect status but names no URL that
    // can be requested.
    bool bad_redirect = false;
    TransferPace pace;
    Clock::time_point started = Clock::now();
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

// Optional white space around a header field's value.
std::string_view without_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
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
    // "HTTP/1.1 404 Not Found": the phrase is everything after the space
    // that follows the code, exactly as sent.
    if (line.size() > sp + 4) {
        std::string_view reason = line.substr(sp + 4);
        if (reason.front() == ' ') reason.remove_prefix(1);
        hop.reason = std::string(reason);
    }
}

size_t read_header(Hop& hop, char* data, size_t size, size_t count) {
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    hop.pace.moved(n);
    if (line.starts_with("HTTP/")) {
        read_status_line(hop, line);
        return n;
    }
    if (without_line_end(line).empty()) {
        // End of a head; 1xx heads are followed by another status line.
        if (hop.status < 200) return n;
        hop.head_done = true;
        if (is_followed_redirect(hop.status) && hop.location) {
            auto target = resolve_url(hop.url, *hop.location);
            if (target) {
                hop.redirect_to = std::move(*target);
            } else {
                hop.bad_redirect = true;
            }
            return 0;
        }
        if (hop.status >= 400 && hop.status <= 599) {
            hop.error_status = true;
            return 0;  // before any byte of the error's body
        }
        return n;
    }
    if (!hop.location && iequals_prefix(line, "location:"))
        hop.location = std::string(without_ows(without_line_end(line).substr(9)));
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
    if (n == 0) return 0;
    hop.pace.moved(n);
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
// and head watchdog. (Its own low-speed check measures an average rate over the whole
// transfer, which a server that sent a burst first can trickle under.)
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(user);
    const auto now = Clock::now();
    const auto head_limit = hop.request->head_limit;
    if (head_limit.count() > 0 && !hop.head_done && now - hop.started >= head_limit) return 1;
    return hop.pace.stalled(now) ? 1 : 0;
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
        hop.pace = TransferPace(impl.limits.stall, impl.limits.stall_bytes);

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
        if (hop.bad_redirect) return std::unexpected(redirect_error(url));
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
    const std::size_t body_limit = client_limits(client).manifest_body;
    request.on_body = [&body, body_limit](std::span<const std::uint8_t> piece) {
        if (piece.size() > body_limit - body.size()) return false;
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
    };
    const auto outcome = http_get(client, request);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->stopped_by_body) return std::unexpected(std::string("error decoding response body"));
    auto latest = parse_latest(body);
    // The reader's own description of the fault is not passed on.
    if (!latest) return std::unexpected(std::string("error decoding response body"));
    return latest;
}

}  // namespace orvel

// Loopback HTTP(S) server and CONNECT proxy for tests. Both bind 127.0.0.1 on
// an ephemeral port, serve every connection on its own thread, record what they
// receive, and stop and join all of their threads in the destructor: a client
// that hangs or a response that never ends cannot keep a test alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::test {

class TestCa;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: "/path?query", or "http://host/path" to a proxy
    std::string path;    // target without scheme, authority and query
    Headers headers;     // in the order received, names as sent

    // First value of the named header (case-insensitive), or nullopt.
    std::optional<std::string> header(std::string_view name) const;
    // Number of header lines with that name (case-insensitive).
    std::size_t header_count(std::string_view name) const;
};

// What the server sends for one request. The defaults give an immediate
// "200 OK" with a Content-Length and the body in one write.
struct Response {
    int status = 200;
    // nullopt: the standard phrase for `status` (empty for an unknown code);
    // a value is sent as it stands, "" giving a status line with no phrase.
    std::optional<std::string> reason;
    Headers headers;
    std::string body;
    // When set, sent in place of `body` without copying it: for large bodies
    // that many requests share.
    std::shared_ptr<const std::string> shared_body;
    // Each non-empty element is written separately, `piece_delay` apart, and
    // replaces `body` when given (the Content-Length counts all of them).
    std::vector<std::string> pieces;
    std::chrono::milliseconds piece_delay{0};

    // Wait this long after the request before sending anything.
    std::chrono::milliseconds head_delay{0};
    // When set, the head goes out in pieces of this many bytes,
    // `head_piece_delay` apart.
    std::size_t head_piece_size = 0;
    std::chrono::milliseconds head_piece_delay{0};
    // Read the request and never answer; the connection is held open until
    // the client gives up or the server stops.
    bool never_answer = false;
    // Send only this many body bytes, then close the connection (the
    // Content-Length still announces the whole body).
    std::optional<std::size_t> cut_after;
    // false: no Content-Length; the body ends when the connection closes.
    bool content_length = true;
    // Chunked transfer coding, one chunk per piece (or one for `body`): the
    // client then sees each piece as its own delivery, however fast they come.
    bool chunked = false;
};

// Helpers for the common responses.
Response text_response(std::string body, int status = 200);
Response redirect_response(std::string location, int status = 302);
// `body` split into pieces of `piece_size` bytes sent `delay` apart: the head
// goes out at once and the body trickles.
Response trickle_response(std::string body, std::size_t piece_size, std::chrono::milliseconds delay);
// `body` behind a head of about `head_bytes` (padded with header lines) that
// trickles out in pieces of `piece_size` bytes sent `delay` apart.
Response slow_head_response(std::string body, std::size_t head_bytes, std::size_t piece_size,
                            std::chrono::milliseconds delay);
// The standard reason phrase for a status code, or "" when it has none.
std::string_view standard_reason(int status);

using Handler = std::function<Response(const RecordedRequest&)>;

class LoopbackServer {
public:
    // Plain HTTP.
    LoopbackServer();
    // HTTPS with the CA's server certificate (valid for localhost, 127.0.0.1
    // and the test release host).
    explicit LoopbackServer(const TestCa& ca);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    bool tls() const;
    // "http://127.0.0.1:<port><path>" or "https://..."; `path` starts with "/".
    std::string url(std::string_view path) const;
    // The same with another host name (which must resolve, or be reached
    // through the proxy): "https://downloads.orvel.test:<port>/x".
    std::string url_for_host(std::string_view host, std::string_view path) const;

    // Routes match the request's path (query ignored); a later route for the
    // same path replaces the earlier one. Unrouted paths get "404 Not Found"
    // unless a fallback handler is set.
    void route(std::string path, Response response);
    void route(std::string path, Handler handler);
    void set_fallback(Handler handler);
    // hops redirects: `prefix`/0 -> `prefix`/1 -> ... -> `prefix`/<hops-1> -> `target`
    // (each a 302 with a relative Location); returns the chain's first path.
    std::string redirect_chain(const std::string& prefix, int hops, const std::string& target);

    // Every request received so far, in order of arrival.
    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();
    // Connections accepted so far (TLS handshakes that failed included).
    std::size_t connection_count() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// An HTTP proxy that answers every CONNECT with "200 Connection established"
// and tunnels it to 127.0.0.1:<target_port>, whatever host and port the
// client asked for. Anything but CONNECT gets "405 Method Not Allowed".
class ConnectProxy {
public:
    explicit ConnectProxy(std::uint16_t target_port);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", the value for HTTPS_PROXY.
    std::string url() const;
    // The CONNECT targets received ("host:port"), in order.
    std::vector<std::string> connect_targets() const;
    // The complete CONNECT request heads received, in order.
    std::vector<RecordedRequest> requests() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Environment variables for the life of the object; each named variable is
// set to its value, or unset for nullopt, and restored afterwards. Not for use
// while other threads read the environment.
using EnvValues = std::vector<std::pair<std::string, std::optional<std::string>>>;
class ScopedEnv {
public:
    explicit ScopedEnv(const EnvValues& values);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    EnvValues saved_;
};

// The variables that send a client's requests through `proxy` and make it
// trust `ca`: HTTPS_PROXY and https_proxy set to the proxy, SSL_CERT_FILE set
// to the CA's PEM file, NO_PROXY and no_proxy empty, and ALL_PROXY,
// HTTP_PROXY (both cases) and SSL_CERT_DIR unset, so that whatever the machine
// has set plays no part.
EnvValues proxy_environment(const ConnectProxy& proxy, const TestCa& ca);

}  // namespace orvel::test

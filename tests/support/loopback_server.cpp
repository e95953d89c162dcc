#include "support/loopback_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "support/test_ca.hpp"

namespace orvel::test {
namespace {

using namespace std::chrono_literals;

// read_head gives up once more than this many bytes are buffered without a blank line; the check
// comes before each read, so the buffer can pass it by up to one 8192-byte chunk.
constexpr std::size_t max_head = 64 * 1024;

// Compares byte by byte, ignoring ASCII case; strings of different lengths are unequal.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

void ignore_sigpipe() {
    // OpenSSL writes to its socket with write(2); a client that hangs up
    // mid-response must not kill the test process.
    static std::once_flag once;
    // The disposition is process-wide and never restored; call_once sets it only the first time a
    // server or proxy is built.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back into `port`.
// Any failure throws.
int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("loopback server: socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("loopback server: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Returns -1 instead of throwing, so the proxy can answer 502.
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Accept loop, one thread per connection, and a prompt stop: the destructor
// sets the flag, shuts every open socket down (which wakes any blocked read
// or write) and joins every thread.
class Acceptor {
public:
    using Serve = std::function<void(int fd)>;

    // Listens at construction, so port() is valid before start.
    Acceptor() { listen_fd_ = listen_loopback(port_); }
    ~Acceptor() { stop(); }

    // start is meant to be called once; `serve` runs on every connection thread and must return
    // for stop to finish.
    void start(Serve serve) {
        serve_ = std::move(serve);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    // stop is idempotent through stopping_. Open sockets are shut down under the lock, and the
    // accept loop notices the flag within its 50 ms poll. The workers are swapped out under the
    // lock but joined without it, because a finishing thread takes the mutex in untrack_and_close.
    // The listening socket is closed last.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        }
        wake_.notify_all();
        if (accept_thread_.joinable()) accept_thread_.join();
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& w : workers) w.thread.join();
        ::close(listen_fd_);
    }

    std::uint16_t port() const { return port_; }

    bool stopping() const {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    // Sleeps for `d`; true when the server is stopping.
    bool wait_stop(std::chrono::milliseconds d) {
        // notify_all from stop ends the wait early.
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, d, [this] { return stopping_; });
    }

    // A socket opened on behalf of a connection (the proxy's upstream side),
    // shut down like the others on stop.
    bool track(int fd) {
        // After stop has begun, a socket is refused and the caller closes it itself.
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        open_fds_.insert(fd);
        return true;
    }
    // The descriptor is removed before it is closed, so stop never shuts down a number that is
    // already closed and may have been reused.
    void untrack_and_close(int fd) {
        {
            std::lock_guard lock(mutex_);
            open_fds_.erase(fd);
        }
        ::close(fd);
    }

    // Counts every accepted connection, finished or not; it is never reset.
    std::size_t connection_count() const { return accepted_.load(); }

private:
    // Kept in a std::list so the reference each thread captures stays valid while other entries
    // are added or spliced out; done is the thread's last write.
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    // The 50 ms poll bounds how long a stop waits for this loop. Finished threads are reaped
    // before every wait.
    void accept_loop() {
        while (!stopping()) {
            pollfd p{listen_fd_, POLLIN, 0};
            reap();
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Fails only when stop began after the loop's check; the connection is then closed
            // unserved.
            if (!track(fd)) {
                ::close(fd);
                break;
            }
            ++accepted_;
            // reap runs only on this thread, after the assignment, so a Worker is never joined
            // before its thread is set, even if it marks itself done at once.
            std::lock_guard lock(mutex_);
            auto& worker = workers_.emplace_back();
            worker.thread = std::thread([this, fd, &worker] {
                serve_(fd);
                untrack_and_close(fd);
                worker.done = true;
            });
        }
    }

    // Joins finished connection threads, so a long-running server (the demo's)
    // does not collect them without bound.
    void reap() {
        // Finished entries are spliced out under the lock and joined outside it; done guarantees
        // each join returns promptly.
        std::list<Worker> finished;
        {
            std::lock_guard lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                auto next = std::next(it);
                if (it->done) finished.splice(finished.end(), workers_, it);
                it = next;
            }
        }
        for (auto& w : finished) w.thread.join();
    }

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    Serve serve_;
    std::thread accept_thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Accepted sockets plus proxy upstream sockets, each shut down by stop.
    std::set<int> open_fds_;
    std::list<Worker> workers_;
    std::atomic<std::size_t> accepted_{0};
};

// One accepted connection, plain or TLS.
class Stream {
public:
    // Owns the SSL object but not the descriptor, which Acceptor closes after serve returns.
    Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Stream() {
        if (ssl_ != nullptr) {
            // Sends TLS close_notify before the object is freed; the socket itself stays open.
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int fd() const { return fd_; }

    // Bytes read, 0 at end of stream or on error.
    std::size_t read_some(char* buf, std::size_t n) {
        // TLS reads are capped at 1 MiB to fit SSL_read's int; plain recv retries on EINTR. Errors
        // and end of stream both give 0.
        if (ssl_ != nullptr) {
            const int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
            return r > 0 ? static_cast<std::size_t>(r) : 0;
        }
        for (;;) {
            const ssize_t r = ::recv(fd_, buf, n, 0);
            if (r < 0 && errno == EINTR) continue;
            return r > 0 ? static_cast<std::size_t>(r) : 0;
        }
    }

    // Loops over partial writes in pieces of at most 1 MiB. Plain sends use MSG_NOSIGNAL; TLS
    // writes rely on ignore_sigpipe.
    bool write_all(std::string_view data) {
        while (!data.empty()) {
            const std::size_t n = std::min<std::size_t>(data.size(), 1 << 20);
            if (ssl_ != nullptr) {
                const int r = SSL_write(ssl_, data.data(), static_cast<int>(n));
                if (r <= 0) return false;
                data.remove_prefix(static_cast<std::size_t>(r));
            } else {
                const ssize_t r = ::send(fd_, data.data(), n, MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return false;
                data.remove_prefix(static_cast<std::size_t>(r));
            }
        }
        return true;
    }

private:
    int fd_;
    SSL* ssl_;
};

// Reads one request head into `head` (without the blank line); bytes read
// beyond it stay in `buffer`. False when the peer closed or sent garbage.
bool read_head(Stream& s, std::string& buffer, std::string& head) {
    // Supports pipelining: for "GET /a HTTP/1.1\r\n\r\nGET /b ...", the head is the first request
    // line and the buffer then starts at "GET /b".
    for (;;) {
        const auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            return true;
        }
        if (buffer.size() > max_head) return false;
        char chunk[8192];
        const std::size_t n = s.read_some(chunk, sizeof chunk);
        if (n == 0) return false;
        buffer.append(chunk, n);
    }
}

std::string path_of(std::string_view target) {
    if (!target.starts_with("/")) {
        const auto scheme = target.find("://");
        if (scheme == std::string_view::npos) return {};
        const auto slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return std::string(target.substr(0, target.find_first_of("?#")));
}

bool parse_head(const std::string& head, RecordedRequest& out) {
    // The request line is split at its first and last spaces, so a target containing spaces stays
    // whole; the version is not kept.
    std::size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    // One space only, or none, is rejected.
    if (sp1 == std::string::npos || sp2 == sp1) return false;
    out.method = line.substr(0, sp1);
    out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    out.path = path_of(out.target);
    // Lines without a colon are skipped. Values are trimmed of spaces and tabs, names keep their
    // case, and repeated names are all kept in order.
    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        pos = head.find("\r\n", start);
        const std::string field = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        const auto colon = field.find(':');
        if (colon == std::string::npos) continue;
        std::string value = field.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        out.headers.emplace_back(field.substr(0, colon), std::move(value));
    }
    return true;
}

bool has_header(const Headers& headers, std::string_view name) {
    return std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Returns the first header whose name matches, ignoring case.
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(std::ranges::count_if(headers, [&](const auto& h) { return iequals(h.first, name); }));
}

Response text_response(std::string body, int status) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain"}};
    r.body = std::move(body);
    return r;
}

Response redirect_response(std::string location, int status) {
    Response r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

// A zero piece size is treated as 1. Example: a 10-byte body in pieces of 4 gives pieces of 4, 4
// and 2 bytes. The body field stays empty; respond joins the pieces into it.
Response trickle_response(std::string body, std::size_t piece_size, std::chrono::milliseconds delay) {
    Response r;
    if (piece_size == 0) piece_size = 1;
    for (std::size_t i = 0; i < body.size(); i += piece_size) r.pieces.push_back(body.substr(i, piece_size));
    r.piece_delay = delay;
    return r;
}

// Each pad header line takes 9 + 64 = 73 bytes, and lines are added until the count reaches
// head_bytes. For 40,000 that is 548 lines, or 40,004 bytes. At 200 bytes every 50 ms, that head
// takes about 10 s to send.
Response slow_head_response(std::string body, std::size_t head_bytes, std::size_t piece_size,
                            std::chrono::milliseconds delay) {
    Response r;
    r.body = std::move(body);
    const std::string value(64, 'x');
    const std::size_t line = std::string_view("X-Pad: \r\n").size() + value.size();
    for (std::size_t n = 0; n < head_bytes; n += line) r.headers.emplace_back("X-Pad", value);
    r.head_piece_size = piece_size == 0 ? 1 : piece_size;
    r.head_piece_delay = delay;
    return r;
}

// Codes not listed, such as 499, give an empty phrase, so their status line ends with a space.
std::string_view standard_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 206: return "Partial Content";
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
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 418: return "I'm a teapot";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

// ---------------------------------------------------------------------------

struct LoopbackServer::State {
    // Null means plain HTTP; the TLS constructor sets it before any connection is accepted.
    SSL_CTX* ssl_ctx = nullptr;
    mutable std::mutex mutex;
    // Exact path matches only; the fallback takes everything else.
    std::map<std::string, Handler> routes;
    Handler fallback;
    std::vector<RecordedRequest> requests;
    Acceptor acceptor;  // last: stops and joins before the members above go

    // The acceptor is stopped explicitly so no connection thread can still be using ssl_ctx when
    // it is freed.
    ~State() {
        acceptor.stop();
        if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
    }

    Handler handler_for(const std::string& path) {
        // The handler is copied out under the lock, so it runs without the mutex held and a
        // concurrent route() cannot swap it mid-call.
        std::lock_guard lock(mutex);
        if (auto it = routes.find(path); it != routes.end()) return it->second;
        return fallback;
    }

    // Waits for `d` while watching for the peer's hang-up; true when the
    // server stops or the peer closed.
    bool hold(Stream& s, std::chrono::milliseconds d) {
        // A zero-timeout poll checks for hang-up, then wait_stop sleeps at most 20 ms, so a peer
        // closing is noticed within about 20 ms. The result is false only when the whole delay
        // passed.
        const auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{s.fd(), POLLRDHUP, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (acceptor.wait_stop(std::clamp(left, 0ms, 20ms))) return true;
        }
        return false;
    }

    // Sends one response; false when the connection must close afterwards.
    bool respond(Stream& s, const Response& r) {
        if (r.never_answer) {
            // The connection is held in one-hour slices until the peer hangs up or the server
            // stops, then closed without a reply.
            while (!hold(s, 1h)) {
            }
            return false;
        }
        if (r.head_delay > 0ms && hold(s, r.head_delay)) return false;

        std::string joined;
        // shared_body takes precedence over body, and non-empty pieces take precedence over both.
        std::string_view body = r.shared_body ? std::string_view(*r.shared_body) : std::string_view(r.body);
        if (!r.pieces.empty()) {
            for (const auto& p : r.pieces) joined += p;
            body = joined;
        }
        // A cut body, or one with neither Content-Length nor chunking, can only end when the
        // connection closes.
        const bool close_after = r.cut_after.has_value() || (!r.content_length && !r.chunked);
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                           (r.reason ? *r.reason : std::string(standard_reason(r.status))) + "\r\n";
        for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
        // A Content-Length the handler set itself is left alone; it is never added to a chunked
        // response.
        if (r.chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (r.content_length && !has_header(r.headers, "Content-Length"))
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (close_after) head += "Connection: close\r\n";
        head += "\r\n";
        // A non-zero piece size sends the head in slices with hold between them, as
        // slow_head_response sets up.
        if (r.head_piece_size == 0) {
            if (!s.write_all(head)) return false;
        } else {
            for (std::size_t at = 0; at < head.size(); at += r.head_piece_size) {
                if (at > 0 && hold(s, r.head_piece_delay)) return false;
                if (!s.write_all(std::string_view(head).substr(at, r.head_piece_size))) return false;
            }
        }

        // The budget is how much of the body may still go out. With cut_after 400 on a 1000-byte
        // body, 400 bytes are sent under a Content-Length of 1000, then the connection closes.
        std::size_t budget = r.cut_after.value_or(body.size());
        auto send = [&](std::string_view piece) {
            piece = piece.substr(0, std::min(piece.size(), budget));
            budget -= piece.size();
            if (piece.empty()) return true;
            if (!r.chunked) return s.write_all(piece);
            char size_line[32];
            // Chunk sizes are written in hex: a 1000-byte piece gets "3e8\r\n".
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
            return s.write_all(std::string(size_line) + std::string(piece) + "\r\n");
        };
        if (r.pieces.empty()) {
            if (!send(body)) return false;
        } else {
            bool first = true;
            for (const auto& piece : r.pieces) {
                // Empty pieces are skipped, since a zero-size chunk would end the chunked body
                // early.
                if (piece.empty()) continue;
                if (budget == 0) break;
                // Delays come only between pieces, never before the first.
                if (!first && r.piece_delay > 0ms && hold(s, r.piece_delay)) return false;
                first = false;
                if (!send(piece)) return false;
            }
        }
        // A cut response gets no terminating chunk, so the client sees the body end abruptly.
        if (r.chunked && !r.cut_after && !s.write_all("0\r\n\r\n")) return false;
        return !close_after;
    }

    void serve(int fd) {
        SSL* ssl = nullptr;
        // A failed TLS handshake drops the connection with nothing recorded.
        if (ssl_ctx != nullptr) {
            ssl = SSL_new(ssl_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ERR_clear_error();
                return;
            }
        }
        Stream stream(fd, ssl);
        std::string buffer;
        std::string head;
        while (read_head(stream, buffer, head)) {
            RecordedRequest request;
            if (!parse_head(head, request)) return;
            // Requests here carry no body; drop any that a client sends anyway.
            if (auto length = request.header("Content-Length")) {
                // A value that is not a number parses as 0, and nothing is drained. The body bytes
                // are taken first from what read_head left buffered, then read as needed.
                std::size_t n = std::strtoull(length->c_str(), nullptr, 10);
                while (buffer.size() < n) {
                    char chunk[8192];
                    const std::size_t got = stream.read_some(chunk, sizeof chunk);
                    if (got == 0) return;
                    buffer.append(chunk, got);
                }
                buffer.erase(0, n);
            }
            {
                std::lock_guard lock(mutex);
                // The request is recorded before its handler runs, so requests() shows it even
                // while the response is still held.
                requests.push_back(request);
            }
            Handler handler = handler_for(request.path);
            Response response = handler ? handler(request) : text_response("not found", 404);
            if (!respond(stream, response)) return;
            // The client's Connection: close ends the connection after this response.
            if (auto c = request.header("Connection"); c && iequals(*c, "close")) return;
        }
    }
};

LoopbackServer::LoopbackServer() : state_(std::make_unique<State>()) {
    ignore_sigpipe();
    // The raw State pointer stays valid for every connection, because ~State stops the acceptor
    // before any member goes.
    state_->acceptor.start([s = state_.get()](int fd) { s->serve(fd); });
}

LoopbackServer::LoopbackServer(const TestCa& ca) : state_(std::make_unique<State>()) {
    ignore_sigpipe();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Reads one PEM object from memory through a temporary BIO, freed whatever the result.
    auto load = [](const std::string& pem, auto reader) {
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        auto* value = reader(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        return value;
    };
    X509* cert = load(ca.server_cert_pem(), PEM_read_bio_X509);
    EVP_PKEY* key = load(ca.server_key_pem(), PEM_read_bio_PrivateKey);
    const bool ok = ctx != nullptr && cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, key) == 1;
    // The context holds its own references once loaded, so these are freed on success and failure
    // alike.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("loopback server: cannot load the test certificate");
    }
    state_->ssl_ctx = ctx;
    state_->acceptor.start([s = state_.get()](int fd) { s->serve(fd); });
}

LoopbackServer::~LoopbackServer() = default;

std::uint16_t LoopbackServer::port() const { return state_->acceptor.port(); }
bool LoopbackServer::tls() const { return state_->ssl_ctx != nullptr; }

std::string LoopbackServer::url(std::string_view path) const { return url_for_host("127.0.0.1", path); }

std::string LoopbackServer::url_for_host(std::string_view host, std::string_view path) const {
    return std::string(tls() ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port()) +
           std::string(path);
}

void LoopbackServer::route(std::string path, Response response) {
    // Each request gets a copy of the stored response.
    route(std::move(path), [response = std::move(response)](const RecordedRequest&) { return response; });
}

void LoopbackServer::route(std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    // A second route for the same path replaces the first.
    state_->routes[std::move(path)] = std::move(handler);
}

void LoopbackServer::set_fallback(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(handler);
}

std::string LoopbackServer::redirect_chain(const std::string& prefix, int hops, const std::string& target) {
    // Example: prefix "/net/ten" with 10 hops routes "/net/ten/0" through "/net/ten/9", each
    // redirecting to the next and the last to target, and returns "/net/ten/0". With zero hops
    // nothing is routed and target is returned; the prefix itself never gets a route.
    for (int i = 0; i < hops; ++i) {
        const std::string next = i + 1 < hops ? prefix + "/" + std::to_string(i + 1) : target;
        route(prefix + "/" + std::to_string(i), redirect_response(next));
    }
    return hops > 0 ? prefix + "/0" : target;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    // Returns a snapshot copy taken under the lock.
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t LoopbackServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

void LoopbackServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

std::size_t LoopbackServer::connection_count() const { return state_->acceptor.connection_count(); }

// ---------------------------------------------------------------------------

struct ConnectProxy::State {
    // Every CONNECT is tunnelled to this local port, whatever host it names.
    std::uint16_t target_port = 0;
    mutable std::mutex mutex;
    std::vector<RecordedRequest> requests;
    Acceptor acceptor;

    ~State() { acceptor.stop(); }

    // Handles one request per connection. Every request is recorded, CONNECT or not; any other
    // method gets a 405.
    void serve(int fd) {
        Stream client(fd, nullptr);
        std::string buffer;
        std::string head;
        if (!read_head(client, buffer, head)) return;
        RecordedRequest request;
        if (!parse_head(head, request)) return;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        if (request.method != "CONNECT") {
            client.write_all("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const int up = connect_loopback(target_port);
        if (up < 0) {
            client.write_all("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Tracking the upstream socket lets stop shut it down and wake the relay.
        if (!acceptor.track(up)) {
            ::close(up);
            return;
        }
        // The buffer holds any bytes the client sent after the CONNECT head, such as the start of
        // a TLS handshake; they are forwarded first.
        relay(fd, up, buffer);
        acceptor.untrack_and_close(up);
    }

    void relay(int client, int up, const std::string& early) {
        Stream upstream(up, nullptr);
        Stream down(client, nullptr);
        if (!down.write_all("HTTP/1.1 200 Connection established\r\n\r\n")) return;
        if (!early.empty() && !upstream.write_all(early)) return;
        bool client_open = true;
        bool up_open = true;
        char chunk[65536];
        // The 50 ms poll lets a stop be noticed. When one side reaches end of stream, that side
        // stops being polled and the other side's writing half is shut down. The relay ends when
        // both sides are closed, a write fails, or the server stops.
        while ((client_open || up_open) && !acceptor.stopping()) {
            pollfd p[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                           {up, static_cast<short>(up_open ? POLLIN : 0), 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error count as readable, so the read returns 0 and that side is
                // marked closed.
                if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                Stream& from = i == 0 ? down : upstream;
                Stream& to = i == 0 ? upstream : down;
                bool& open = i == 0 ? client_open : up_open;
                const std::size_t n = from.read_some(chunk, sizeof chunk);
                if (n == 0) {
                    open = false;
                    ::shutdown(to.fd(), SHUT_WR);
                } else if (!to.write_all(std::string_view(chunk, n))) {
                    return;
                }
            }
        }
    }
};

ConnectProxy::ConnectProxy(std::uint16_t target_port) : state_(std::make_unique<State>()) {
    ignore_sigpipe();
    state_->target_port = target_port;
    state_->acceptor.start([s = state_.get()](int fd) { s->serve(fd); });
}

ConnectProxy::~ConnectProxy() = default;

std::uint16_t ConnectProxy::port() const { return state_->acceptor.port(); }
std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Returns the host:port targets of CONNECT requests, in arrival order.
std::vector<std::string> ConnectProxy::connect_targets() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& r : state_->requests)
        if (r.method == "CONNECT") out.push_back(r.target);
    return out;
}

std::vector<RecordedRequest> ConnectProxy::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// ---------------------------------------------------------------------------

ScopedEnv::ScopedEnv(const EnvValues& values) {
    // Each name's earlier value, or its absence, is saved before it is changed.
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    // Restoring in reverse order means a name listed twice ends with the value it had before the
    // first change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

EnvValues proxy_environment(const ConnectProxy& proxy, const TestCa& ca) {
    // Points both spellings of HTTPS_PROXY at the proxy and SSL_CERT_FILE at the test CA. It
    // empties both spellings of NO_PROXY and removes the other proxy variables and SSL_CERT_DIR.
    return {
        {"HTTPS_PROXY", proxy.url()}, {"https_proxy", proxy.url()}, {"SSL_CERT_FILE", ca.ca_pem_path()},
        {"NO_PROXY", ""},             {"no_proxy", ""},             {"ALL_PROXY", std::nullopt},
        {"all_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
        {"SSL_CERT_DIR", std::nullopt},
    };
}

}  // namespace orvel::test

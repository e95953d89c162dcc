// One GET exchange on the release client, shared by the manifest read and the
// installer download.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <orvel/release.hpp>

#include "http_limits.hpp"

namespace orvel {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;        // added to the client's own, "Name: value"
    std::chrono::milliseconds total_limit{0};  // the whole exchange; 0 for none
    // Each response's head must be complete this long after its request
    // started, or the request fails as unsent; 0 for no such limit.
    std::chrono::milliseconds head_limit{0};
    // Receives the final response's body piece by piece (never an empty one);
    // returning false stops the transfer.
    std::function<bool(std::span<const std::uint8_t>)> on_body;
};

struct HttpOutcome {
    long status = 0;
    std::string final_url;
    // Set when `on_body` stopped the transfer; the text is then left to the caller.
    bool stopped_by_body = false;
};

// The final response after redirects, read to its end. A status from 400 to
// 599 is an error, as is every failure to connect, send, redirect or read; the
// error texts are those the callers pass on unchanged.
std::expected<HttpOutcome, std::string> http_get(HttpClient& client, const HttpRequest& request);

// The limits the client was built with.
HttpLimits client_limits(HttpClient& client);

}  // namespace orvel

// The maker's release library: the one HTTP client, the release manifest,
// version texts, and the bounded, verified installer download.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel {

// One release as `latest.json` describes it.
struct Latest {
    std::string version;
    std::string file;
    std::uint64_t size = 0;
    std::string sha512;
    std::string signature;
    nlohmann::json notes;  // null when absent
    std::string date;      // empty when absent
};

// The current user's Internet Settings proxy values, consulted for what the
// proxy environment variables leave unset (the Windows registry on Windows).
struct InternetProxySettings {
    std::uint32_t proxy_enable = 0;
    std::string proxy_server;    // "host:port" or "http=host:port;https=host:port"
    std::string proxy_override;  // "host;*.domain;<local>"
};
using InternetProxySource = std::function<std::optional<InternetProxySettings>()>;

// Movable, not copyable; one per command call, shared by that call's steps.
class HttpClient {
public:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Builds the client; proxies come from the environment only.
std::expected<HttpClient, std::string> release_client();
// Builds the client; what the environment leaves unset comes from `internet_settings`.
std::expected<HttpClient, std::string> release_client(const InternetProxySource& internet_settings);

// The strict `latest.json` reader.
std::expected<Latest, std::string> parse_latest(std::span<const std::uint8_t> body);
std::expected<Latest, std::string> fetch_latest(HttpClient& client, std::string_view manifest_url);

std::uint64_t version_part_value(std::string_view piece);
std::vector<std::uint64_t> version_parts(std::string_view text);
std::strong_ordering compare_versions(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

std::expected<void, std::string> verify_installer(std::span<const std::uint8_t> bytes, const Latest& latest,
                                                  std::string_view public_key);

using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;
std::expected<std::vector<std::uint8_t>, std::string> download_installer(
    HttpClient& client, std::string_view manifest_url, const Latest& latest,
    std::string_view public_key, const Progress& progress);

}  // namespace orvel

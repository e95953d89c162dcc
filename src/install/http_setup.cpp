/*
 * Reads the current user's Internet Settings proxy values from the registry and gives that reader
 * to the release library's client builder as its proxy fallback.
 */
#include "install/http_setup.hpp"

#include "install/installed.hpp"
#include "platform/registry.hpp"

namespace orvel {

namespace {

constexpr std::string_view internet_settings_path = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<InternetProxySettings> read_internet_settings() {
    const auto key = platform::open_registry_key(platform::RegistryPlace::current_user, internet_settings_path);
    // Without the key there are no settings at all, rather than empty ones.
    if (!key) return std::nullopt;
    InternetProxySettings settings;
    if (const auto enable = platform::read_registry_value(*key, "ProxyEnable");
        enable && enable->type == platform::reg_dword && enable->data.size() == 4) {
        const auto& d = enable->data;
        // Only a four-byte REG_DWORD is taken, put together little-endian: bytes 01 00 00 00 give
        // 1.
        settings.proxy_enable = static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
                                (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
    }
    // A missing value or a non-text type reads as an empty string, not a failure.
    const auto text = [&](std::string_view name) {
        const auto value = platform::read_registry_value(*key, name);
        return value ? registry_text(*value).value_or(std::string{}) : std::string{};
    };
    settings.proxy_server = text("ProxyServer");
    settings.proxy_override = text("ProxyOverride");
    return settings;
}

}  // namespace

// The reader is passed uncalled; release_client decides whether and when it runs.
std::expected<HttpClient, std::string> program_client() { return release_client(read_internet_settings); }

}  // namespace orvel

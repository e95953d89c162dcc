// Proxy selection for the release client: the environment first (upper-case
// names before lower-case ones), then the user's Internet Settings for what
// the environment leaves unset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvel/release.hpp>

namespace orvel {

struct ProxyConfig {
    std::optional<std::string> http;   // proxy URL for http requests
    std::optional<std::string> https;  // proxy URL for https requests
    // NO_PROXY / no_proxy as set; when present it decides alone.
    std::optional<std::string> no_proxy;
    // Internet Settings' ProxyOverride, lower case: patterns with "*", and
    // "<local>" for host names without a dot.
    std::vector<std::string> bypass;
    bool bypass_local = false;
};

// Reads the environment now; `internet_settings` may be empty.
ProxyConfig proxy_config(const InternetProxySource& internet_settings);

struct ProxyChoice {
    std::string proxy;     // "" for a direct connection
    std::string no_proxy;  // handed to libcurl; "" for none
};

ProxyChoice choose_proxy(const ProxyConfig& config, std::string_view scheme, std::string_view host);

}  // namespace orvel

// URL parsing and reference resolution with the results of the WHATWG URL
// standard for the http and https URLs the release library handles, built on
// libcurl's URL API.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvel {

// An absolute URL in its serialised form ("https://host/path").
std::expected<std::string, std::string> parse_absolute_url(std::string_view text);

// `reference` resolved against the absolute URL `base`, serialised.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

// The scheme of a serialised URL ("https"), or "" when it has none.
std::string_view url_scheme(std::string_view url);

// The host of a serialised URL without brackets or port, or "" when it has none.
std::string url_host(std::string_view url);

}  // namespace orvel

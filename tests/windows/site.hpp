// The Linux-side servers that scripts/test-windows starts before the tests
// (the release server program): their ports, and the folder the HTTPS server
// serves, which the tests fill with releases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <orvel/release.hpp>

#include "support/release_fixture.hpp"

namespace orvel::test {

struct Servers {
    std::filesystem::path folder;  // what the HTTPS server serves, as a Windows path
    std::uint16_t proxy = 0;       // CONNECT proxy to the HTTPS server, whatever the host
    std::uint16_t http = 0;        // plain HTTP with the fixed answers
    std::uint16_t dead_proxy = 0;  // reads a request and never answers
};

// From the environment (ORVEL_WINE_SITE, ORVEL_WINE_PROXY_PORT,
// ORVEL_WINE_HTTP_PORT, ORVEL_WINE_DEAD_PROXY_PORT); none when unset.
std::optional<Servers> servers();

std::string proxy_url(std::uint16_t port);  // "http://127.0.0.1:<port>"

// The site folder, emptied when the object is made and when it goes.
class Site {
public:
    explicit Site(std::filesystem::path folder);
    Site(Site&&) = delete;
    ~Site();

    // A release of `installer` signed with `key`: its manifest at
    // `manifest_path` ("/dir/latest.json") and the installer beside it as `file`.
    Latest publish(std::string_view manifest_path, std::string_view version, std::string_view file,
                   const std::string& installer, const SigningKey& key);
    void put(std::string_view path, std::string_view bytes);  // any file at a URL path

private:
    std::filesystem::path folder_;
};

}  // namespace orvel::test

// The release host of the test build, served on loopback: an HTTPS server
// reached through a CONNECT proxy, a registry folder and a temporary folder,
// all wired into the environment for the life of the object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <orvel/release.hpp>

#include "commands_support/fixtures.hpp"
#include "install_support/scratch.hpp"
#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"
#include "support/test_ca.hpp"

namespace orvel::test {

inline constexpr const char* pdf_manifest_path = "/darvo-pdf-updates/latest.json";
inline constexpr const char* image_manifest_path = "/orvel-downloads/image/latest.json";

class ReleaseSite {
public:
    ReleaseSite();

    LoopbackServer& server() { return server_; }
    const ConnectProxy& proxy() const { return proxy_; }

    void serve_manifest(const std::string& path, const Latest& latest);
    // A release of `installer` signed with `key`, its manifest at
    // `manifest_path` and the installer next to it as `file`.
    Latest publish(const std::string& manifest_path, std::string_view version, const std::string& file,
                   const std::string& installer, const SigningKey& key);
    void register_apps(const std::vector<Registration>& registrations);
    const std::filesystem::path& temp_folder() const { return temp_; }

private:
    ScratchDir dir_;
    std::filesystem::path registry_;
    std::filesystem::path temp_;
    LoopbackServer server_;
    ConnectProxy proxy_;
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace orvel::test

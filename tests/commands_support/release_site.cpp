/*
 * Sets up a loopback release host for a test: a scratch folder holding registry and tmp folders,
 * an HTTPS server using the test CA, and a CONNECT proxy to that server. Members initialize in
 * declaration order, so dir_ exists before the folder paths are built, and server_ exists before
 * proxy_ reads its port. The proxy, CA, registry and temp settings enter the environment through a
 * ScopedEnv created last.
 */
#include "commands_support/release_site.hpp"

namespace orvel::test {

ReleaseSite::ReleaseSite()
    : registry_(dir_.path() / "registry"),
      temp_(dir_.path() / "tmp"),
      server_(test_ca()),
      proxy_(server_.port()) {
    std::filesystem::create_directories(registry_);
    std::filesystem::create_directories(temp_);
    EnvValues values = proxy_environment(proxy_, test_ca());
    values.emplace_back("ORVEL_REGISTRY_DIR", registry_.string());
    values.emplace_back("TMPDIR", temp_.string());
    env_ = std::make_unique<ScopedEnv>(values);
}

void ReleaseSite::serve_manifest(const std::string& path, const Latest& latest) {
    server_.route(path, text_response(latest_json(latest)));
}

Latest ReleaseSite::publish(const std::string& manifest_path, std::string_view version, const std::string& file,
                            const std::string& installer, const SigningKey& key) {
    const std::vector<std::uint8_t> bytes = bytes_of(installer);
    Latest latest = latest_for(version, file, bytes, key);
    serve_manifest(manifest_path, latest);
    // "/orvel-downloads/image/latest.json" gives "/orvel-downloads/image/", and the installer is
    // served there under file.
    const std::string folder = manifest_path.substr(0, manifest_path.rfind('/') + 1);
    server_.route(folder + file, text_response(installer));
    return latest;
}

void ReleaseSite::register_apps(const std::vector<Registration>& registrations) {
    write_registrations(registry_ / "apps.reg", registrations);
}

}  // namespace orvel::test

/*
 * Reads the test site's settings from environment variables and manages the folder the release
 * server serves. servers() collects the folder and three ports (proxy, plain HTTP, dead proxy) and
 * yields nothing unless all four are set and nonzero. proxy_url makes a loopback HTTP URL from a
 * port. A Site empties its folder when built and when destroyed; put writes one file under it, and
 * publish writes a manifest plus the installer beside it.
 */
#include "site.hpp"

#include <cstdlib>
#include <system_error>

#include "support.hpp"

namespace orvel::test {

namespace {

std::optional<std::wstring> variable(const wchar_t* name) {
    wchar_t value[32768];
    const DWORD units = GetEnvironmentVariableW(name, value, 32768);
    // 0 means unset, empty or failed, and a result at or above the buffer size means the value did
    // not fit; either reads as missing.
    if (units == 0 || units >= 32768) return std::nullopt;
    return std::wstring(value, units);
}

std::uint16_t port_of(const wchar_t* name) {
    const auto text = variable(name);
    return text ? static_cast<std::uint16_t>(std::wcstoul(text->c_str(), nullptr, 10)) : 0;
}

void empty_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

std::optional<Servers> servers() {
    const auto folder = variable(L"ORVEL_WINE_SITE");
    Servers s{folder.value_or(L""), port_of(L"ORVEL_WINE_PROXY_PORT"), port_of(L"ORVEL_WINE_HTTP_PORT"),
              port_of(L"ORVEL_WINE_DEAD_PROXY_PORT")};
    if (!folder || s.proxy == 0 || s.http == 0 || s.dead_proxy == 0) return std::nullopt;
    return s;
}

std::string proxy_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

Site::Site(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    empty_folder(folder_);
}

Site::~Site() { empty_folder(folder_); }

void Site::put(std::string_view path, std::string_view bytes) {
    // relative_path drops the leading root, so "/net/a.exe" lands inside the folder, not at the
    // drive's root.
    const std::filesystem::path file = folder_ / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(file.parent_path());
    write_bytes(file, bytes);
}

Latest Site::publish(std::string_view manifest_path, std::string_view version, std::string_view file,
                     const std::string& installer, const SigningKey& key) {
    const Latest latest = latest_for(version, file, bytes_of(installer), key);
    put(manifest_path, latest_json(latest));
    // Keeps the trailing slash: "/net/latest.json" gives "/net/"; a path with no slash gives npos
    // + 1 = 0, an empty prefix, so the installer goes to the folder's top.
    const std::string_view dir = manifest_path.substr(0, manifest_path.rfind('/') + 1);
    put(std::string(dir) + std::string(file), installer);
    return latest;
}

}  // namespace orvel::test

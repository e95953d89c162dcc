// The configuration records a window of the shell is built from: product
// identity, the one window, the page's security policy, the embedded page,
// the window icon, the package information and the permission table. The
// program fills them; the shell only reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/page_assets.hpp"
#include "shell/permissions.hpp"

namespace orvel {

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
};

struct SecurityConfig {
    std::string csp;
    bool freeze_prototype = false;
    bool global_bridge = true;
};

struct AppConfig {
    std::string product_name;
    std::string executable_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::string page_dir;                   // build only
    std::vector<std::string> bundle_icons;  // build only
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string description;
    std::string package_name;
};

// The default window icon as the build embedded it: PNG bytes, which the
// window's toolkit decodes into its image.
struct WindowIcon {
    std::string png;
};

struct AppContext {
    AppConfig config;
    PageAssets assets;
    std::optional<WindowIcon> default_window_icon;
    PackageInfo package;
    PermissionTable permissions;
};

}  // namespace orvel

// The application configuration and the context the shell is built from:
// product identity, the one window, the page's security policy, the embedded
// page, the window icon, the package information and the permission table.
// Every value is built into the program; nothing at run time changes it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/page_assets.hpp"
#include "app/permissions.hpp"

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

// The records the build embedded beside the page (config/app.json,
// config/capabilities/default.json and the window icon; empty when absent).
std::string_view embedded_app_config_json();
std::string_view embedded_capability_json();
std::string_view embedded_window_icon_png();

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text);
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Assembles the context from the given records.
std::expected<AppContext, std::string> build_context(PageAssets assets, std::string_view config_json,
                                                     std::string_view capability_json, std::string_view icon_png);

// The program's context from the embedded records; it takes the page assets
// over. A failure here ends the process at once with its message on standard
// error: the records are the program's own and always build.
AppContext generated_context(PageAssets assets);

}  // namespace orvel

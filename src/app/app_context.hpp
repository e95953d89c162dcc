// The program's application configuration: the records of the shell
// (shell/context.hpp) filled from what the build embedded. Every value is
// built into the program; nothing at run time changes it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app/permissions.hpp"
#include "shell/context.hpp"

namespace orvel {

// The program's own page, embedded by the build.
PageAssets embedded_page_assets();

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

// The built-in list of the maker's apps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

struct AppEntry {
    std::string_view id;
    std::string_view name;
    std::string_view summary_ko;
    std::string_view summary_en;
    std::string manifest_url;
    std::vector<std::string> installer_args;
    std::string_view display_name;
    std::optional<std::string_view> public_key;
};

// A fresh list of both rows, in order.
std::vector<AppEntry> app_catalogue();
// A copy of the row whose id is exactly `id`.
std::optional<AppEntry> find_app(std::string_view id);

}  // namespace orvel

// Which of the maker's apps are installed, from the registry's Uninstall keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

struct InstalledApp {
    std::string version;                  // empty when the registration has none
    std::optional<std::string> exe_path;  // from DisplayIcon, when it names an .exe
};

std::optional<InstalledApp> find_installed(std::string_view display_name);

}  // namespace orvel

// Which of the maker's apps are installed, from the registry's Uninstall keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.hpp"

namespace orvel {

struct InstalledApp {
    std::string version;                  // empty when the registration has none
    std::optional<std::string> exe_path;  // from DisplayIcon, when it names an .exe
};

std::optional<InstalledApp> find_installed(std::string_view display_name);

// A registry value as text: REG_SZ and REG_EXPAND_SZ (unexpanded) as they are,
// REG_MULTI_SZ with its strings separated by line feeds; trailing NULs go,
// invalid UTF-16 becomes U+FFFD. None for any other type.
std::optional<std::string> registry_text(const platform::RegistryValue& value);

}  // namespace orvel

// The capability the program's configuration grants its page, and its
// resolution through the shell's permission catalogue into the table the
// shell judges page calls by.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/permissions.hpp"

namespace orvel {

// The grant as the configuration states it.
struct Capability {
    std::string identifier;
    bool local = true;
    std::vector<std::string> remote_urls;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;  // "core:default", "core:window:allow-close", ...
};

std::expected<Capability, std::string> parse_capability(std::string_view json_text);

// Resolves the capability's permission identifiers through the shell's own
// permission catalogue; an identifier the catalogue lacks is an error.
std::expected<PermissionTable, std::string> resolve_capability(const Capability& capability);

}  // namespace orvel

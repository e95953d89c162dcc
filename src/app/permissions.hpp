// The page's permissions: the capability the configuration grants, resolved
// into the table of allowed and denied shell commands, and the judgement of
// one page call against that table.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Built-in shell commands are named "plugin:<set>|<command>"; the program's
// own commands are plain names.
inline constexpr std::string_view builtin_command_prefix = "plugin:";

// What one permission grants, and to whom.
struct Grant {
    bool local = true;                      // pages served from the embedded assets
    std::vector<std::string> remote_urls;   // URL patterns of remote pages (none here)
    std::vector<std::string> windows;       // glob patterns of window labels
    std::vector<std::string> webviews;      // glob patterns of web view labels
};

using CommandGrants = std::map<std::string, std::vector<Grant>, std::less<>>;

struct PermissionTable {
    CommandGrants allowed;
    CommandGrants denied;
    // True when the program declares permissions for its own commands; ours
    // does not, so they pass from local pages without entries.
    bool app_declares_permissions = false;
};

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

// Who is calling.
struct CallSource {
    bool local = false;    // the page is one of the embedded pages
    std::string url;       // the page's address
    std::string window_label;
    std::string webview_label;
};

enum class CallRoute {
    builtin,  // permitted: goes to the shell's command set
    handler,  // a plain name from a local page: goes to the program's dispatcher
    refused,  // no permission
};

CallRoute judge_call(const PermissionTable& table, std::string_view command, const CallSource& source);

// Label matching: '*' any run of characters, '?' any one character.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace orvel

// The page's permissions as the shell judges them: the table of allowed and
// denied shell commands that the program hands over, and the judgement of one
// page call against it.
#pragma once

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

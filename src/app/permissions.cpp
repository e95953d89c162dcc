/*
 * Turns a capability's JSON text into a Capability, then into the shell's PermissionTable.
 * parse_capability checks the object field by field. resolve_capability feeds each permission
 * identifier to resolve_identifier, which expands it through the fixed catalogue into full command
 * names, allowed or denied. It then gives every named command one Grant carrying the capability's
 * scope. The first bad field or unknown identifier ends the call with an error, and no partial
 * result is returned.
 */
#include "app/permissions.hpp"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

namespace orvel {
namespace {

// The shell's permission catalogue: per command set, the commands its
// default permission set allows, and the others, which need their own
// "allow-" permission. Every command has an "allow-" and a "deny-" entry.
struct CommandSet {
    // Used both in identifiers ("core:<set>:...") and in the full command name.
    std::string_view name;
    // Allowed by core:default and by core:<set>:default.
    std::initializer_list<std::string_view> defaults;
    // Reachable only through their own core:<set>:allow-<command>; empty for most sets.
    std::initializer_list<std::string_view> others;
};

// Expands to the defaults of every set in the catalogue.
constexpr std::string_view core_default = "core:default";

// Built once, on the first call, as a function-local static, so every caller walks the same table.
const std::initializer_list<CommandSet>& catalogue() {
    static const std::initializer_list<CommandSet> sets = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "toolkit_version", "version"},
         {"app_hide", "app_show", "default_window_icon", "exit", "restart", "set_app_theme"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
          "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
          "set_text", "text"},
         {}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
         {}},
        {"resources", {"close"}, {}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
          "set_visible"},
         {}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
         {"clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
          "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
          "webview_hide", "webview_show"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
         {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
          "set_always_on_top", "set_decorations", "set_focus", "set_fullscreen", "set_icon", "set_maximizable",
          "set_position", "set_resizable", "set_size", "set_title", "show", "start_dragging", "toggle_maximize",
          "unmaximize", "unminimize"}},
    };
    return sets;
}

// e.g. set "window", command "close" gives builtin_command_prefix followed by "window|close".
std::string full_name(std::string_view set, std::string_view command) {
    return std::string(builtin_command_prefix) + std::string(set) + "|" + std::string(command);
}

// Full command names in the order the identifiers name them; duplicates are kept here and folded
// in resolve_capability.
struct Resolved {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

// Adds what one permission identifier stands for.
std::expected<void, std::string> resolve_identifier(std::string_view id, Resolved& out) {
    // Adds the defaults of all sets in catalogue order and cannot fail.
    if (id == core_default) {
        for (const CommandSet& set : catalogue()) {
            for (const std::string_view command : set.defaults) {
                out.allowed.push_back(full_name(set.name, command));
            }
        }
        return {};
    }
    // "core:<set>:default", "core:<set>:allow-<command>", "core:<set>:deny-<command>"
    constexpr std::string_view core = "core:";
    // Any identifier not starting with "core:" falls through to the error.
    if (id.starts_with(core)) {
        const std::string_view rest = id.substr(core.size());
        // Only the first colon splits: "core:window:allow-close" gives set "window" and
        // "allow-close". An identifier with no second colon is unknown.
        const std::size_t colon = rest.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view set_name = rest.substr(0, colon);
            const std::string_view what = rest.substr(colon + 1);
            for (const CommandSet& set : catalogue()) {
                if (set.name != set_name) {
                    continue;
                }
                if (what == "default") {
                    for (const std::string_view command : set.defaults) {
                        out.allowed.push_back(full_name(set.name, command));
                    }
                    return {};
                }
                // The lengths 6 and 5 used below are those of "allow-" and "deny-".
                const bool allow = what.starts_with("allow-");
                if (allow || what.starts_with("deny-")) {
                    const std::string_view command = what.substr(allow ? 6 : 5);
                    const auto known = [&](std::initializer_list<std::string_view> list) {
                        return std::find(list.begin(), list.end(), command) != list.end();
                    };
                    // The command must be in either list of this set, so allow- and deny- work for
                    // every listed command, default or not.
                    if (known(set.defaults) || known(set.others)) {
                        (allow ? out.allowed : out.denied).push_back(full_name(set.name, command));
                        return {};
                    }
                }
                // The set matched but the rest did not, and set names are distinct, so there is no
                // point in searching further.
                break;
            }
        }
    }
    // Reached for an unknown prefix, set or command, or for a suffix such as "core:window:close".
    return std::unexpected("unknown permission " + std::string(id));
}

// Reads object[key] as a list of strings; an absent key gives an empty list, not an error.
std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& object, const char* key) {
    std::vector<std::string> out;
    if (!object.contains(key)) {
        return out;
    }
    const nlohmann::json& value = object.at(key);
    if (!value.is_array()) {
        return std::unexpected(std::string("capability ") + key + " is not a list");
    }
    for (const nlohmann::json& item : value) {
        if (!item.is_string()) {
            return std::unexpected(std::string("capability ") + key + " holds a non-text entry");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// Parse errors are caught and returned as text; the checks that follow stop at the first faulty
// field.
std::expected<Capability, std::string> parse_capability(std::string_view json_text) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string("capability: ") + e.what());
    }
    if (!json.is_object()) {
        return std::unexpected(std::string("capability is not an object"));
    }
    Capability capability;
    // The identifier is the only required field and must be text.
    if (const auto id = json.find("identifier"); id != json.end() && id->is_string()) {
        capability.identifier = id->get<std::string>();
    } else {
        return std::unexpected(std::string("capability has no identifier"));
    }
    // local keeps its default of true when absent; when present it must be a boolean.
    if (const auto local = json.find("local"); local != json.end()) {
        if (!local->is_boolean()) {
            return std::unexpected(std::string("capability local is not a boolean"));
        }
        capability.local = local->get<bool>();
    }
    // remote.urls sits one level down. With no remote key, an empty object stands in and yields an
    // empty list; a remote that is not an object has no urls member either.
    auto remote = string_list(json.contains("remote") ? json.at("remote") : nlohmann::json::object(), "urls");
    auto windows = string_list(json, "windows");
    auto webviews = string_list(json, "webviews");
    auto permissions = string_list(json, "permissions");
    // All four lists are read first and then checked in this order, so the error reported is the
    // first failure among remote, windows, webviews and permissions.
    for (auto* list : {&remote, &windows, &webviews, &permissions}) {
        if (!*list) {
            return std::unexpected(list->error());
        }
    }
    capability.remote_urls = std::move(*remote);
    capability.windows = std::move(*windows);
    capability.webviews = std::move(*webviews);
    capability.permissions = std::move(*permissions);
    return capability;
}

// Stops at the first identifier that does not resolve and returns its error.
std::expected<PermissionTable, std::string> resolve_capability(const Capability& capability) {
    Resolved resolved;
    for (const std::string& id : capability.permissions) {
        if (auto added = resolve_identifier(id, resolved); !added) {
            return std::unexpected(added.error());
        }
    }
    // One grant carries the capability's whole scope and is shared by every command it names.
    const Grant grant{capability.local, capability.remote_urls, capability.windows, capability.webviews};
    PermissionTable table;
    // grants[name] creates the entry on first sight; e.g. core:default followed by
    // core:window:allow-title adds window|title twice but leaves a single grant.
    const auto add = [&](CommandGrants& grants, const std::string& name) {
        std::vector<Grant>& list = grants[name];
        // A command granted twice (by a default set and its own allow-) still
        // has this capability's one grant.
        if (list.empty()) {
            list.push_back(grant);
        }
    };
    for (const std::string& name : resolved.allowed) {
        add(table.allowed, name);
    }
    // Denied names go into their own map, so a command can end up in both; this function does not
    // weigh one against the other.
    for (const std::string& name : resolved.denied) {
        add(table.denied, name);
    }
    return table;
}

}  // namespace orvel

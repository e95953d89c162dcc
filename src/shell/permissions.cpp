/*
 * Decides where a page call goes by checking its command against the allowed and denied tables for
 * the caller. judge_call asks has_matching_grant twice. Denials match on the origin alone, while
 * permissions need the origin plus a window or web view label. Both kinds of label and URL
 * matching go through glob_matches.
 */
#include "shell/permissions.hpp"

#include <algorithm>

namespace orvel {
namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return glob_matches(pattern, label); });
}

// A local page matches through the grant's local flag; a remote page matches through its URL
// patterns.
bool origin_matches(const Grant& grant, const CallSource& source) {
    return source.local ? grant.local : any_matches(grant.remote_urls, source.url);
}

bool grant_matches(const Grant& grant, const CallSource& source) {
    return origin_matches(grant, source) &&
           (any_matches(grant.windows, source.window_label) || any_matches(grant.webviews, source.webview_label));
}

// A denial holds for every window and web view of the origins it names; a
// permission only for the labels it names.
bool has_matching_grant(const CommandGrants& grants, std::string_view command, const CallSource& source,
                        bool (*matches)(const Grant&, const CallSource&)) {
    const auto found = grants.find(command);
    if (found == grants.end()) {
        return false;
    }
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const Grant& grant) { return matches(grant, source); });
}

}  // namespace

// Backtracks only to the most recent '*'. On a mismatch, the star takes one more character and
// matching resumes just after it. For "m*n" against "main", the star first takes nothing and fails
// on 'a', then grows over "ai" until 'n' matches the end.
bool glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    // Trailing stars may match nothing, so "main*" matches "main". An empty text matches only an
    // empty pattern or one made of stars.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

CallRoute judge_call(const PermissionTable& table, std::string_view command, const CallSource& source) {
    const bool denied = has_matching_grant(table.denied, command, source, &origin_matches);
    const bool allowed = !denied && has_matching_grant(table.allowed, command, source, &grant_matches);
    const bool plain = !command.starts_with(builtin_command_prefix);
    // A plain command from a local page, when the program declares no permissions, goes to the
    // handler before either table result is used.
    if (plain && source.local && !table.app_declares_permissions) {
        return CallRoute::handler;
    }
    if (!allowed) {
        return CallRoute::refused;
    }
    // A permitted "plugin:" name goes to the built-in set. A permitted plain name, coming from a
    // remote page or from a program that declares permissions, goes to the handler.
    return plain ? CallRoute::handler : CallRoute::builtin;
}

}  // namespace orvel

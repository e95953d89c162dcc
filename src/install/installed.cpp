#include "install/installed.hpp"

#include <array>

#include "unicode.hpp"

namespace orvel {

namespace {

using platform::RegistryPlace;

constexpr std::string_view uninstall_path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The 64-bit view first: a 64-bit install of an app wins over a leftover
// 32-bit one, and a machine-wide install over a per-user one.
constexpr std::array places = {RegistryPlace::local_machine_64, RegistryPlace::local_machine_32,
                               RegistryPlace::current_user};

std::string text_value(const platform::RegistryKey& key, std::string_view name) {
    const auto value = platform::read_registry_value(key, name);
    if (!value) return {};
    return registry_text(*value).value_or(std::string{});
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Installers often register "Name 1.2.3"; "Name Reader" or "Name2" is another product.
bool display_name_matches(std::string_view registered, std::string_view wanted) {
    if (registered == wanted) return true;
    return registered.size() >= wanted.size() + 2 && registered.starts_with(wanted) &&
           registered[wanted.size()] == ' ' && is_digit(registered[wanted.size() + 1]);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the text, lower-cased by Unicode rules, ends in ".exe". No character
// outside ASCII lower-cases to ".", "e" or "x", and none lower-cases to more
// than one character ending in one of them, so folding the last four bytes as
// ASCII gives exactly the Unicode answer.
bool ends_with_exe(std::string_view text) {
    constexpr std::string_view exe = ".exe";
    if (text.size() < exe.size()) return false;
    const std::string_view tail = text.substr(text.size() - exe.size());
    for (std::size_t i = 0; i < exe.size(); ++i) {
        if (ascii_lower(tail[i]) != exe[i]) return false;
    }
    return true;
}

// DisplayIcon is "path" or "path,index", often quoted.
std::optional<std::string> exe_path_of(std::string_view icon) {
    std::string_view path = icon.substr(0, icon.find(','));
    while (path.starts_with('"')) path.remove_prefix(1);
    while (path.ends_with('"')) path.remove_suffix(1);
    if (!ends_with_exe(path)) return std::nullopt;
    return std::string(path);
}

std::optional<InstalledApp> find_in(RegistryPlace place, std::string_view wanted) {
    const auto uninstall = platform::open_registry_key(place, uninstall_path);
    if (!uninstall) return std::nullopt;
    for (std::uint32_t index = 0;; ++index) {
        const auto at = platform::registry_subkey_at(*uninstall, index);
        if (at.status == platform::SubkeyAt::Status::end) return std::nullopt;
        if (at.status == platform::SubkeyAt::Status::skip) continue;
        const auto app = platform::open_registry_subkey(*uninstall, at.name);
        if (!app) continue;
        if (!display_name_matches(text_value(*app, "DisplayName"), wanted)) continue;
        return InstalledApp{text_value(*app, "DisplayVersion"), exe_path_of(text_value(*app, "DisplayIcon"))};
    }
}

}  // namespace

std::optional<std::string> registry_text(const platform::RegistryValue& value) {
    if (value.type != platform::reg_sz && value.type != platform::reg_expand_sz &&
        value.type != platform::reg_multi_sz) {
        return std::nullopt;
    }
    std::string text = utf16le_to_utf8(value.data);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (value.type == platform::reg_multi_sz) {
        for (char& c : text) {
            if (c == '\0') c = '\n';
        }
    }
    return text;
}

std::optional<InstalledApp> find_installed(std::string_view display_name) {
    for (const auto place : places) {
        if (auto found = find_in(place, display_name)) return found;
    }
    return std::nullopt;
}

}  // namespace orvel

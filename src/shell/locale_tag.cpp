/*
 * Turns POSIX locale settings into a BCP 47 tag. The first non-empty value of LC_ALL, LC_MESSAGES
 * and LANG is cut at its codeset or modifier, split at the underscore, checked, and recased to
 * lower-case language and upper-case territory. A malformed value falls back to en-US.
 */
#include "shell/locale_tag.hpp"

#include <cstdlib>

namespace orvel::shell {
namespace {

constexpr std::string_view fallback_tag = "en-US";

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_alnum(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9');
}

std::string tag_of(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t underscore = locale.find('_');
    const std::string_view language = locale.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view{} : locale.substr(underscore + 1);
    const auto all = [](std::string_view text, bool (*test)(char)) {
        for (const char c : text) {
            if (!test(c)) {
                return false;
            }
        }
        return true;
    };
    // "C" and "POSIX" fail the length check (1 and 5 letters). "en_" fails on its empty territory.
    // Digits are allowed in the territory, so "es_419" gives "es-419".
    if (language.size() < 2 || language.size() > 3 || !all(language, is_alpha) || !all(territory, is_alnum) ||
        (underscore != std::string_view::npos && territory.empty())) {
        return std::string(fallback_tag);
    }
    std::string tag;
    for (const char c : language) {
        tag.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    if (!territory.empty()) {
        tag.push_back('-');
        for (const char c : territory) {
            tag.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
        }
    }
    return tag;
}

}  // namespace

std::string locale_language_tag(std::string_view lc_all, std::string_view lc_messages, std::string_view lang) {
    // The first non-empty value decides, even if it is malformed: LC_ALL="C" gives en-US even when
    // LANG names a language.
    for (const std::string_view value : {lc_all, lc_messages, lang}) {
        if (!value.empty()) {
            return tag_of(value);
        }
    }
    return std::string(fallback_tag);
}

std::string environment_language_tag() {
    const auto get = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string_view(value != nullptr ? value : "");
    };
    return locale_language_tag(get("LC_ALL"), get("LC_MESSAGES"), get("LANG"));
}

}  // namespace orvel::shell

/*
 * Builds the application context from JSON records the build embedded. parse_app_config reads the
 * configuration. parse_semantic_version checks its version as strict major.minor.patch. Then the
 * capability record is parsed and resolved to permissions. build_context runs these steps in that
 * order and returns the first error met. generated_context feeds it the embedded records and ends
 * the process if any step fails.
 */
#include "app/app_context.hpp"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/console.hpp"

namespace orvel {
namespace {

using nlohmann::json;

// Fails when the key is absent or not a string, naming the key in the message.
std::expected<std::string, std::string> text_at(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::unexpected(std::string("configuration: ") + key + " is not a text");
    }
    return found->get<std::string>();
}

// Only a non-object fails. A key with the wrong JSON type is skipped just like a missing one, so
// width given as "800" keeps the default.
std::expected<WindowConfig, std::string> parse_window(const json& object) {
    if (!object.is_object()) {
        return std::unexpected(std::string("configuration: a window is not an object"));
    }
    WindowConfig window;
    // Keys the record leaves out keep the shell's defaults.
    const auto text = [&](const char* key, std::string& field) {
        if (const auto found = object.find(key); found != object.end() && found->is_string()) {
            field = found->get<std::string>();
        }
    };
    const auto number = [&](const char* key, double& field) {
        if (const auto found = object.find(key); found != object.end() && found->is_number()) {
            field = found->get<double>();
        }
    };
    const auto flag = [&](const char* key, bool& field) {
        if (const auto found = object.find(key); found != object.end() && found->is_boolean()) {
            field = found->get<bool>();
        }
    };
    text("label", window.label);
    text("url", window.url);
    text("title", window.title);
    number("width", window.width);
    number("height", window.height);
    flag("center", window.center);
    flag("resizable", window.resizable);
    flag("maximizable", window.maximizable);
    return window;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::unexpected("invalid version " + std::string(text));
            }
            ++at;
        }
        const char* begin = text.data() + at;
        const char* end = text.data() + text.size();
        // Leading zeros are not allowed in a semantic version number.
        if (begin == end || (*begin == '0' && begin + 1 < end && begin[1] >= '0' && begin[1] <= '9')) {
            return std::unexpected("invalid version " + std::string(text));
        }
        // from_chars takes no plus sign and no minus for an unsigned target, and reports a value
        // that does not fit as out of range, so each of these ends in the same error.
        const auto [next, error] = std::from_chars(begin, end, *parts[i]);
        if (error != std::errc{}) {
            return std::unexpected("invalid version " + std::string(text));
        }
        at = static_cast<std::size_t>(next - text.data());
    }
    if (at != text.size()) {
        return std::unexpected("invalid version " + std::string(text));
    }
    return version;
}

// A malformed document and a wrong shape both surface as a configuration error and never as an
// exception.
std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text) {
    json root;
    try {
        root = json::parse(json_text);
    } catch (const json::exception& e) {
        return std::unexpected(std::string("configuration: ") + e.what());
    }
    if (!root.is_object()) {
        return std::unexpected(std::string("configuration is not an object"));
    }
    AppConfig config;
    // The five keys are required and checked in this order, so the first missing one is the one
    // reported. Each pair points into config, so assigning through field fills config itself.
    for (auto [key, field] : {std::pair{"productName", &config.product_name},
                              std::pair{"mainBinaryName", &config.executable_name},
                              std::pair{"version", &config.version}, std::pair{"identifier", &config.identifier},
                              std::pair{"description", &config.description}}) {
        auto value = text_at(root, key);
        if (!value) {
            return std::unexpected(value.error());
        }
        *field = std::move(*value);
    }
    // at() on a missing key and get() on a wrong type both throw nlohmann exceptions, which the
    // catch below turns into the error result. freezePrototype and globalBridge instead fall back
    // to false and true when absent.
    try {
        const json& app = root.at("app");
        for (const json& window : app.at("windows")) {
            auto parsed = parse_window(window);
            if (!parsed) {
                return std::unexpected(parsed.error());
            }
            config.windows.push_back(std::move(*parsed));
        }
        const json& security = app.at("security");
        config.security.csp = security.at("csp").get<std::string>();
        config.security.freeze_prototype = security.value("freezePrototype", false);
        config.security.global_bridge = security.value("globalBridge", true);
        config.page_dir = root.at("build").at("frontendDist").get<std::string>();
        config.bundle_icons = root.at("bundle").at("icon").get<std::vector<std::string>>();
    } catch (const json::exception& e) {
        return std::unexpected(std::string("configuration: ") + e.what());
    }
    return config;
}

// Each step needs the one before it to have succeeded, and the first failure is returned as is.
std::expected<AppContext, std::string> build_context(PageAssets assets, std::string_view config_json,
                                                     std::string_view capability_json, std::string_view icon_png) {
    auto config = parse_app_config(config_json);
    if (!config) {
        return std::unexpected(config.error());
    }
    auto version = parse_semantic_version(config->version);
    if (!version) {
        return std::unexpected(version.error());
    }
    auto capability = parse_capability(capability_json);
    if (!capability) {
        return std::unexpected(capability.error());
    }
    auto permissions = resolve_capability(*capability);
    if (!permissions) {
        return std::unexpected(permissions.error());
    }
    AppContext context;
    // Must come before config is moved on the next line, since it reads the product name,
    // description and executable name from it.
    context.package = PackageInfo{config->product_name, *version, config->description, config->executable_name};
    context.config = std::move(*config);
    context.assets = std::move(assets);
    // No icon is no failure: the window then has the toolkit's default.
    if (!icon_png.empty()) {
        // The bytes are copied into a string that the context owns.
        context.default_window_icon = WindowIcon{std::string(icon_png)};
    }
    context.permissions = std::move(*permissions);
    return context;
}

AppContext generated_context(PageAssets assets) {
    auto context = build_context(std::move(assets), embedded_app_config_json(), embedded_capability_json(),
                                 embedded_window_icon_png());
    if (!context) {
        platform::write_standard_error(context.error() + "\n");
        // std::_Exit skips atexit handlers and static destructors, so the message is written just
        // before it.
        std::_Exit(EXIT_FAILURE);
    }
    return std::move(*context);
}

}  // namespace orvel

/*
 * Implements the page's installer commands: listing the maker's apps, installing a chosen set,
 * launching an installed app and opening one of the maker's pages. invoke_handler routes by call
 * name. list_apps and install are moved onto the shared task pool because they reach the network,
 * while launch and open_url answer on the calling thread. install sends each app's progress over
 * the channel the page passed as onEvent before its final null answer. Argument errors are built
 * with shell::invalid_argument_error from the command name, the key and one of the fixed reasons.
 */
#include "install/commands.hpp"

#include <compare>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <orvel/release.hpp>

#include "install/catalogue.hpp"
#include "install/http_setup.hpp"
#include "install/installed.hpp"
#include "install/maker.hpp"
#include "platform/process.hpp"
#include "shell/task_pool.hpp"

namespace orvel {
namespace {

// invoke_handler compares incoming call names against these, byte for byte.
constexpr std::string_view list_apps_name = "list_apps";
constexpr std::string_view install_name = "install";
constexpr std::string_view launch_name = "launch";
constexpr std::string_view open_url_name = "open_url";

// Fixed reasons for argument errors, shared by all four commands.
constexpr std::string_view missing_why = "missing required key";
constexpr std::string_view string_why = "expected a string";
constexpr std::string_view id_list_why = "expected an array of strings";
constexpr std::string_view channel_why = "expected a channel";

// The member `key` of the page's argument object; null when there is no such
// member (also when the page passed something other than an object).
const shell::Json* member(const shell::Json& args, std::string_view key) {
    // Arguments that are not an object behave as if every key were missing.
    if (!args.is_object()) {
        return nullptr;
    }
    const auto found = args.find(key);
    return found == args.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> string_argument(const shell::Json& args, std::string_view command,
                                                        std::string_view key) {
    const shell::Json* value = member(args, key);
    if (value == nullptr) {
        return std::unexpected(shell::invalid_argument_error(command, key, missing_why));
    }
    if (!value->is_string()) {
        return std::unexpected(shell::invalid_argument_error(command, key, string_why));
    }
    return value->get<std::string>();
}

// One app as the page draws its row.
struct AppInfo {
    std::string id;
    std::string name;
    std::string summary;
    // available means a manifest was fetched, coming_soon means there is no key yet or the
    // manifest returned 404, and error holds any other fetch failure; at most one of the three is
    // set.
    bool available = false;
    bool coming_soon = false;
    std::optional<std::string> version;
    std::optional<std::uint64_t> size;
    std::optional<std::string> installed;
    bool update = false;
    std::optional<std::string> error;
};

// Absent text goes out as JSON null, so the page always sees the key.
shell::Json text_or_null(const std::optional<std::string>& text) {
    return text ? shell::Json(*text) : shell::Json(nullptr);
}

// The page reads these keys in this order.
shell::Json app_info_json(const AppInfo& info) {
    shell::Json object = shell::Json::object();
    object["id"] = info.id;
    object["name"] = info.name;
    object["summary"] = info.summary;
    object["available"] = info.available;
    object["comingSoon"] = info.coming_soon;
    object["version"] = text_or_null(info.version);
    object["size"] = info.size ? shell::Json(*info.size) : shell::Json(nullptr);
    object["installed"] = text_or_null(info.installed);
    object["update"] = info.update;
    object["error"] = text_or_null(info.error);
    return object;
}

// compare_versions ranks the offered parts against the installed ones; only "greater" counts, so
// an equal or older manifest is no update.
bool is_update(std::string_view installed, std::string_view latest) {
    const std::vector<std::uint64_t> have = version_parts(installed);
    const std::vector<std::uint64_t> offered = version_parts(latest);
    return compare_versions(offered, have) == std::strong_ordering::greater;
}

AppInfo describe_app(HttpClient& client, const AppEntry& entry, bool korean) {
    AppInfo info;
    info.id = entry.id;
    info.name = entry.name;
    info.summary = korean ? entry.summary_ko : entry.summary_en;
    // The installed version is looked up before anything else, so even coming-soon rows show it.
    if (std::optional<InstalledApp> found = find_installed(entry.display_name)) {
        info.installed = std::move(found->version);
    }
    // Without a public key, no manifest is fetched at all.
    if (!entry.public_key) {
        info.coming_soon = true;
        return info;
    }
    std::expected<Latest, std::string> latest = fetch_latest(client, entry.manifest_url);
    if (latest) {
        info.available = true;
        // An update needs both an installed version and a newer offered one; a row with nothing
        // installed is never an update.
        info.update = info.installed && is_update(*info.installed, latest->version);
        info.version = std::move(latest->version);
        info.size = latest->size;
    } else if (latest.error().find("404") != std::string::npos) {
        // A manifest that is not there yet is a release still to come, not a fault.
        info.coming_soon = true;
    } else {
        // Any other fetch failure is shown on this row alone; the list as a whole still succeeds.
        info.error = std::move(latest.error());
    }
    return info;
}

// The whole list is rejected at the first non-string entry; an empty array is accepted.
std::expected<std::vector<std::string>, std::string> id_list_argument(const shell::Json& args) {
    const shell::Json* value = member(args, "ids");
    if (value == nullptr) {
        return std::unexpected(shell::invalid_argument_error(install_name, "ids", missing_why));
    }
    if (!value->is_array()) {
        return std::unexpected(shell::invalid_argument_error(install_name, "ids", id_list_why));
    }
    std::vector<std::string> ids;
    ids.reserve(value->size());
    for (const auto& id : *value) {
        if (!id.is_string()) {
            return std::unexpected(shell::invalid_argument_error(install_name, "ids", id_list_why));
        }
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

std::expected<std::shared_ptr<shell::Channel>, std::string> channel_argument(const shell::CommandCall& call) {
    const shell::Json* reference = member(call.args, "onEvent");
    if (reference == nullptr) {
        return std::unexpected(shell::invalid_argument_error(install_name, "onEvent", missing_why));
    }
    // A call with no open_channel is reported as a bad onEvent, not as a missing one.
    std::shared_ptr<shell::Channel> channel = call.open_channel ? call.open_channel(*reference) : nullptr;
    if (!channel) {
        return std::unexpected(shell::invalid_argument_error(install_name, "onEvent", channel_why));
    }
    return channel;
}

// The install command's task: the whole run, then null. Every app's outcome
// has gone out on the channel by the time the call settles.
void install_task(shell::CommandCall& call) {
    // Arguments are checked ids first, then onEvent, so a call wrong in both reports ids.
    std::expected<std::vector<std::string>, std::string> ids = id_list_argument(call.args);
    if (!ids) {
        call.responder.answer(std::unexpected(std::move(ids.error())));
        return;
    }
    std::expected<std::shared_ptr<shell::Channel>, std::string> channel = channel_argument(call);
    if (!channel) {
        call.responder.answer(std::unexpected(std::move(channel.error())));
        return;
    }
    shell::Channel& events = **channel;
    // The sink refers to the channel, which *channel keeps alive until the reset below.
    const EventSink sink = [&events](InstallEvent event) { send_event(events, std::move(event)); };
    // run_install returns only when the run is over, so every event has been sent before the
    // answer.
    run_install(std::move(*ids), sink);
    // The channel is released before the final answer goes out.
    channel->reset();
    call.responder.answer(shell::Json(nullptr));
}

void list_apps_task(shell::CommandCall& call) {
    call.responder.answer(list_apps(call.args));
}

// Hands the call to a worker; the task owns it from here on.
void post_call(shell::CommandCall& call, void (*task)(shell::CommandCall&)) {
    // The call moves into shared ownership because the task outlives this frame; the caller's
    // object is left moved-from.
    auto owned = std::make_shared<shell::CommandCall>(std::move(call));
    shell::shared_task_pool().post([owned, task] {
        // An exception from the task becomes the call's error answer instead of escaping the
        // worker.
        try {
            task(*owned);
        } catch (const std::exception& failure) {
            owned->responder.answer(std::unexpected(std::string(failure.what())));
        }
    });
}

template <typename Body>
void run_now(shell::CommandCall& call, std::string_view command, std::string_view key, Body body) {
    // Answers on the caller's thread; a missing or non-text key is answered with that error, and
    // body never runs.
    std::expected<std::string, std::string> value = string_argument(call.args, command, key);
    if (!value) {
        call.responder.answer(std::unexpected(std::move(value.error())));
        return;
    }
    call.responder.answer(body(*value));
}

// Maps platform::open_with_desktop's result to an answer: null when started, its error text
// otherwise.
shell::Answer open_with_desktop_answer(std::string_view target) {
    std::expected<void, std::string> started = platform::open_with_desktop(target);
    if (!started) {
        return std::unexpected(std::move(started.error()));
    }
    return shell::Json(nullptr);
}

}  // namespace

// Returns false for unknown names and leaves the call untouched and unanswered; true means the
// call was taken.
bool invoke_handler(shell::CommandCall& call) {
    const std::string_view name = call.name;
    if (name == list_apps_name) {
        post_call(call, list_apps_task);
        return true;
    }
    if (name == install_name) {
        post_call(call, install_task);
        return true;
    }
    if (name == launch_name) {
        run_now(call, launch_name, "id", [](const std::string& id) { return launch(id); });
        return true;
    }
    if (name == open_url_name) {
        run_now(call, open_url_name, "url", [](const std::string& url) { return open_url(url); });
        return true;
    }
    return false;
}

shell::Answer list_apps(const shell::Json& args) {
    std::expected<std::string, std::string> lang = string_argument(args, list_apps_name, "lang");
    if (!lang) {
        return std::unexpected(std::move(lang.error()));
    }
    // Any lang other than exactly "ko" selects the English summaries.
    const bool korean = *lang == "ko";
    // One client serves every row's fetch; failing to build it fails the whole list.
    std::expected<HttpClient, std::string> client = program_client();
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    shell::Json apps = shell::Json::array();
    // Rows are described one after another in catalogue order, which is the order the page
    // receives.
    for (const AppEntry& entry : app_catalogue()) {
        apps.push_back(app_info_json(describe_app(*client, entry, korean)));
    }
    return apps;
}

shell::Answer launch(std::string_view id) {
    // The id must match a catalogue row, and that app must be found installed with an executable
    // path.
    const std::optional<AppEntry> entry = find_app(id);
    if (!entry) {
        return std::unexpected(std::string("unknown app"));
    }
    const std::optional<InstalledApp> installed = find_installed(entry->display_name);
    if (!installed || !installed->exe_path) {
        return std::unexpected(std::string("not installed"));
    }
    return open_with_desktop_answer(*installed->exe_path);
}

shell::Answer open_url(std::string_view url) {
    // Only the maker's own pages: compared byte for byte, case and all.
    if (!url.starts_with(maker::home_page_prefix())) {
        return std::unexpected(std::string("blocked"));
    }
    return open_with_desktop_answer(url);
}

// The event always carries kind and id, plus received and total for progress, version for done and
// message for failed. It is dumped compactly (-1), with non-ASCII kept as UTF-8 rather than
// escaped.
std::string install_event_json(const InstallEvent& event) {
    shell::Json object = shell::Json::object();
    object["kind"] = std::string(event_kind(event));
    std::visit(
        [&object](const auto& step) {
            using Step = std::decay_t<decltype(step)>;
            object["id"] = step.id;
            if constexpr (std::is_same_v<Step, ProgressEvent>) {
                object["received"] = step.received;
                object["total"] = step.total;
            } else if constexpr (std::is_same_v<Step, DoneEvent>) {
                object["version"] = step.version;
            } else if constexpr (std::is_same_v<Step, FailedEvent>) {
                object["message"] = step.message;
            }
        },
        event);
    // A message can quote a system text that is not valid UTF-8; it goes out
    // with replacement characters rather than losing the app's final event.
    return object.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

// Takes the event by value and never lets an exception out; send's result is ignored.
void send_event(shell::Channel& channel, InstallEvent event) {
    try {
        // A message the channel cannot take is dropped: the run goes on and the
        // page still gets its answer when the run is over.
        (void)channel.send(install_event_json(event));
    } catch (const std::exception&) {
    }
}

}  // namespace orvel

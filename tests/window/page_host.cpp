// The page host: runs our real shell (the program's window, embedded page
// and bridge) with a scripted backend in place of the program's commands,
// drives the page with a probe script and prints what happened.
//
//   page_host --scenario FILE.json --probe FILE.js --deadline EPOCH_MS [--lang TAG]
//             [--screenshot FILE.png] [--url URL] [--assets-dir DIR]
//
// The scenario gives, per command name, {"answer": value} or {"error": text},
// an optional "delay_ms", and an optional "messages" list
// [{"delay_ms": n, "message": {...}}, ...] sent on the call's "onEvent"
// channel before the answer. A command the scenario does not name is not
// found. Once the page has loaded and its load-time calls have settled, the
// probe (the body of an async function) runs in the page; the host then prints
// one line {"result": ..., "calls": [...], "closed": bool} and exits 0. A
// failure prints {"error": ...} and exits non-zero.
//
// The deadline is the test's own time limit on the wall clock, in
// milliseconds since 1970: the probe sees it as `testDeadline`, for waits that
// give up with a message saying what they waited for, and the host itself
// gives up a few seconds later, should the probe never end.
//
// The probe may call the command "page_host_settled", which the backend
// answers once every call made before it has been answered; it is not
// reported among the calls. So a probe waits for a click's call to have had
// its effect, however long the machine takes.
//
// --assets-dir serves the files of DIR in place of the program's page (tests
// of the policy and the navigation rules); --url loads another address.
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_context.hpp"
#include "shell/page_assets.hpp"
#include "page_embed.hpp"
#include "shell/bridge_script.hpp"
#include "shell/locale_tag.hpp"
#include "shell/gtk/shell.hpp"

namespace {

using orvel::shell::Json;

// After the deadline, time for the probe's own waits to report first.
constexpr std::int64_t give_up_after_deadline_ms = 5'000;
constexpr std::string_view settled_command = "page_host_settled";
// How long the page must have been quiet (no call outstanding, none new)
// before the probe runs.
constexpr gint64 settle_microseconds = 150'000;

struct Host {
    Json scenario = Json::object();
    std::string probe;
    std::optional<std::string> screenshot;
    orvel::shell::Application* app = nullptr;
    Json calls = Json::array();
    bool closed = false;
    bool loaded = false;
    bool probing = false;
    int pending = 0;
    gint64 last_activity = 0;
    // "page_host_settled" calls waiting for the calls before them.
    std::vector<orvel::shell::Responder> settle_waiters;
};

Host host;

[[noreturn]] void finish(const Json& report, int status) {
    const std::string line = report.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    std::_Exit(status);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "page_host: %s\n", why.c_str());
    finish(Json{{"error", why}, {"calls", host.calls}, {"closed", host.closed}}, 1);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Channel references are opaque to the tests: they show as "channel".
Json redact_channels(const Json& value) {
    if (value.is_object()) {
        if (value.size() == 1 && value.contains(orvel::shell::channel_reference_key)) {
            return "channel";
        }
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) {
            out[key] = redact_channels(item);
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) {
            out.push_back(redact_channels(item));
        }
        return out;
    }
    return value;
}

void call_settled() {
    g_main_context_invoke(
        nullptr,
        [](gpointer) -> gboolean {
            --host.pending;
            host.last_activity = g_get_monotonic_time();
            if (host.pending == 0) {
                // Each earlier answer was posted before this; these follow it.
                for (auto& waiter : std::exchange(host.settle_waiters, {})) {
                    waiter.answer(Json(nullptr));
                }
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

int delay_of(const Json& entry) {
    const auto found = entry.find("delay_ms");
    return found != entry.end() && found->is_number_integer() ? found->get<int>() : 0;
}

// The scripted backend. Each call is played on a thread of its own, as the
// program's dispatcher answers from its workers.
bool scripted_backend(orvel::shell::CommandCall& call) {
    if (call.name == settled_command) {
        if (host.pending == 0) {
            call.responder.answer(Json(nullptr));
        } else {
            host.settle_waiters.push_back(std::move(call.responder));
        }
        return true;
    }
    host.calls.push_back(Json{{"name", call.name}, {"args", redact_channels(call.args)}});
    host.last_activity = g_get_monotonic_time();
    const auto found = host.scenario.find(call.name);
    if (found == host.scenario.end()) {
        return false;
    }
    const Json entry = *found;
    std::shared_ptr<orvel::shell::Channel> channel;
    if (entry.contains("messages")) {
        const Json reference = call.args.is_object() ? call.args.value("onEvent", Json()) : Json();
        channel = call.open_channel(reference);
        if (!channel) {
            call.responder.answer(
                std::unexpected(orvel::shell::invalid_argument_error(call.name, "onEvent", "not a channel")));
            return true;
        }
    }
    ++host.pending;
    std::thread([entry, channel, responder = std::move(call.responder)]() mutable {
        if (channel) {
            for (const Json& message : entry["messages"]) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_of(message)));
                channel->send(message.value("message", Json()).dump());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_of(entry)));
        if (entry.contains("error")) {
            responder.answer(std::unexpected(entry["error"].is_string() ? entry["error"].get<std::string>()
                                                                        : entry["error"].dump()));
        } else {
            responder.answer(entry.value("answer", Json()));
        }
        call_settled();
    }).detach();
    return true;
}

std::expected<orvel::PageAssets, std::string> assets_from_dir(const std::filesystem::path& dir) {
    orvel::PageAssets assets;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        const auto text = read_file(it->path());
        if (!text) {
            return std::unexpected("cannot read " + it->path().string());
        }
        auto compressed = orvel::tools::brotli_compress(*text);
        if (!compressed) {
            return std::unexpected(compressed.error());
        }
        const std::string key = "/" + std::filesystem::relative(it->path(), dir).generic_string();
        assets.files.emplace(key, std::move(*compressed));
        if (key == "/app.js") {
            assets.common_hashes.push_back({orvel::PolicyDirective::script, orvel::tools::script_hash_source(*text)});
        }
        if (key.ends_with(".html")) {
            assets.page_hashes.emplace(key, std::vector<orvel::PolicyHash>{});
        }
    }
    if (error) {
        return std::unexpected(dir.string() + ": " + error.message());
    }
    return assets;
}

Json probe_result;

void report_and_exit() {
    finish(Json{{"result", probe_result}, {"calls", host.calls}, {"closed", host.closed}}, 0);
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
        const std::string why = error != nullptr ? error->message : "no snapshot";
        g_clear_error(&error);
        fail("screenshot: " + why);
    }
    const cairo_status_t status = cairo_surface_write_to_png(surface, host.screenshot->c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        fail("screenshot: " + std::string(cairo_status_to_string(status)));
    }
    report_and_exit();
}

void on_probe_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value == nullptr) {
        const std::string why = error != nullptr ? error->message : "no result";
        g_clear_error(&error);
        fail("probe: " + why);
    }
    if (!jsc_value_is_undefined(value)) {
        char* json = jsc_value_to_json(value, 0);
        if (json != nullptr) {
            try {
                probe_result = Json::parse(json);
            } catch (const Json::exception& e) {
                g_free(json);
                fail(std::string("probe result: ") + e.what());
            }
            g_free(json);
        }
    }
    g_object_unref(value);
    if (host.screenshot) {
        webkit_web_view_get_snapshot(orvel::shell::application_web_view(*host.app), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &on_snapshot, nullptr);
        return;
    }
    report_and_exit();
}

gboolean maybe_run_probe(gpointer) {
    if (host.probing) {
        return G_SOURCE_REMOVE;
    }
    if (!host.loaded || host.pending > 0 || g_get_monotonic_time() - host.last_activity < settle_microseconds) {
        return G_SOURCE_CONTINUE;
    }
    host.probing = true;
    webkit_web_view_call_async_javascript_function(orvel::shell::application_web_view(*host.app),
                                                   host.probe.c_str(), static_cast<gssize>(host.probe.size()),
                                                   nullptr, nullptr, "orvel://test/probe.js", nullptr, &on_probe_done,
                                                   nullptr);
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        host.loaded = true;
        host.last_activity = g_get_monotonic_time();
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    host.loaded = true;
    host.last_activity = g_get_monotonic_time();
    return FALSE;
}

// The page's close request reaches the window as the title bar's would. The
// host notes it and keeps the window, so the probe can still report.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    host.closed = true;
    return TRUE;
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
    fail("the web process ended");
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (!name.starts_with("--") || i + 1 >= argc) {
            fail("usage: page_host --scenario FILE.json --probe FILE.js --deadline EPOCH_MS [--lang TAG] "
                 "[--screenshot FILE.png] [--url URL] [--assets-dir DIR]");
        }
        options[name] = argv[++i];
    }
    for (const auto& [name, value] : options) {
        if (name != "--scenario" && name != "--probe" && name != "--deadline" && name != "--lang" &&
            name != "--screenshot" && name != "--url" && name != "--assets-dir") {
            fail("unknown option " + name);
        }
    }
    if (!options.contains("--scenario") || !options.contains("--probe") || !options.contains("--deadline")) {
        fail("--scenario, --probe and --deadline are required");
    }
    std::int64_t deadline_ms = 0;
    const std::string& deadline_text = options["--deadline"];
    const auto parsed = std::from_chars(deadline_text.data(), deadline_text.data() + deadline_text.size(), deadline_ms);
    if (parsed.ec != std::errc() || parsed.ptr != deadline_text.data() + deadline_text.size()) {
        fail("--deadline takes milliseconds since 1970");
    }
    const auto scenario_text = read_file(options["--scenario"]);
    const auto probe = read_file(options["--probe"]);
    if (!scenario_text || !probe) {
        fail("cannot read the scenario or the probe");
    }
    try {
        host.scenario = Json::parse(*scenario_text);
    } catch (const Json::exception& e) {
        fail(std::string("scenario: ") + e.what());
    }
    if (!host.scenario.is_object()) {
        fail("the scenario is not an object");
    }
    // Checked here, so the players on their threads read only what is there.
    for (const auto& [name, entry] : host.scenario.items()) {
        bool readable = entry.is_object();
        if (readable && entry.contains("messages")) {
            readable = entry["messages"].is_array();
            for (const Json& message : readable ? entry["messages"] : Json::array()) {
                readable = readable && message.is_object();
            }
        }
        if (!readable) {
            fail("scenario entry " + name + " is not an object with a list of message objects");
        }
    }
    host.probe = "const testDeadline = " + std::to_string(deadline_ms) + ";\n" + *probe;
    if (options.contains("--screenshot")) {
        host.screenshot = options["--screenshot"];
    }

    orvel::PageAssets assets;
    if (options.contains("--assets-dir")) {
        auto from_dir = assets_from_dir(options["--assets-dir"]);
        if (!from_dir) {
            fail(from_dir.error());
        }
        assets = std::move(*from_dir);
    } else {
        assets = orvel::embedded_page_assets();
    }
    auto context = orvel::build_context(std::move(assets), orvel::embedded_app_config_json(),
                                        orvel::embedded_capability_json(), orvel::embedded_window_icon_png());
    if (!context) {
        fail(context.error());
    }
    const std::string language =
        options.contains("--lang") ? options["--lang"] : orvel::shell::environment_language_tag();
    auto app = orvel::shell::build_application(std::move(*context), &scripted_backend, language);
    if (!app) {
        fail(app.error());
    }
    host.app = *app;
    WebKitWebView* view = orvel::shell::application_web_view(*host.app);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
    g_signal_connect(orvel::shell::application_window(*host.app), "delete-event", G_CALLBACK(on_delete), nullptr);
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    const std::int64_t give_up_in_ms = std::max<std::int64_t>(deadline_ms + give_up_after_deadline_ms - now_ms, 0);
    g_timeout_add(
        static_cast<guint>(std::min<std::int64_t>(give_up_in_ms, std::numeric_limits<guint>::max())),
        [](gpointer) -> gboolean { fail("timed out: the test's time limit has passed"); }, nullptr);
    g_timeout_add(20, &maybe_run_probe, nullptr);

    host.last_activity = g_get_monotonic_time();
    if (options.contains("--url")) {
        gtk_widget_show_all(GTK_WIDGET(orvel::shell::application_window(*host.app)));
        webkit_web_view_load_uri(view, options["--url"].c_str());
        // A refused address never starts loading and reports no load event:
        // after a while, take the page as it stands.
        g_timeout_add(
            1500,
            [](gpointer) -> gboolean {
                if (!host.loaded) {
                    host.loaded = true;
                    host.last_activity = g_get_monotonic_time();
                }
                return G_SOURCE_REMOVE;
            },
            nullptr);
    } else {
        orvel::shell::open_main_window(*host.app);
    }
    gtk_main();
    fail("the window went away");
}

#include "shell.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "bridge_script.hpp"
#include "locale_tag.hpp"
#include "page_serving.hpp"
#include "app/permissions.hpp"

namespace orvel::shell {

// What a channel needs to reach the page from any thread. `alive` is the one
// value read off the main thread; everything else is the main thread's.
struct PageLink {
    std::atomic<bool> alive{true};
    WebKitWebView* view = nullptr;
    // Counts committed page loads, so a channel of an earlier page never
    // delivers into a later one.
    std::uint64_t generation = 0;
};

struct Application {
    AppContext context;
    CommandHandler handler;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::shared_ptr<PageLink> link = std::make_shared<PageLink>();
    std::string window_label;
};

namespace {

// Queues `work` on the main loop. Always queued, never run on the spot: a
// worker must not touch the web view even while the loop is not running,
// and one queue of equal priority keeps everything in the order it was sent.
void post_to_main_loop(std::function<void()> work) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The page's pending promise of one call. Released on the main thread
// whichever thread lets go of it last.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
        : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        post_to_main_loop([reply = reply_, js = js_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }

    // Main thread only.
    void finish(const std::string& text) {
        JSCValue* value = jsc_value_new_string(js_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
};

std::string reply_text(const Answer& answer) {
    Json reply = Json::object();
    if (answer) {
        reply["ok"] = *answer;
    } else {
        reply["error"] = answer.error();
    }
    return dump(reply);
}

Responder responder_for(std::shared_ptr<PendingReply> pending) {
    return Responder([pending = std::move(pending)](Answer answer) {
        post_to_main_loop([pending, text = reply_text(answer)] { pending->finish(text); });
    });
}

class PageChannel final : public Channel {
public:
    PageChannel(std::shared_ptr<PageLink> link, std::uint64_t generation, std::int64_t id)
        : link_(std::move(link)), generation_(generation), id_(id) {}

    bool send(std::string json_message) override {
        if (!link_->alive.load()) {
            return false;
        }
        // Only JSON data reaches the page: the text is evaluated there, so it
        // is parsed and written again rather than passed on as it came.
        Json message;
        try {
            message = Json::parse(json_message);
        } catch (const Json::exception&) {
            return false;
        }
        std::string script = std::string(channel_deliver_function) + "(" + std::to_string(id_) + "," + dump(message) +
                             ");";
        post_to_main_loop([link = link_, generation = generation_, script = std::move(script)] {
            if (!link->alive.load() || link->generation != generation || link->view == nullptr) {
                return;
            }
            webkit_web_view_evaluate_javascript(link->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        return true;
    }

private:
    std::shared_ptr<PageLink> link_;
    std::uint64_t generation_;
    std::int64_t id_;
};

std::shared_ptr<Channel> open_page_channel(const std::shared_ptr<PageLink>& link, std::uint64_t generation,
                                           const Json& reference) {
    if (!reference.is_object() || reference.size() != 1) {
        return nullptr;
    }
    const auto id = reference.find(channel_reference_key);
    if (id == reference.end() || !id->is_number_integer()) {
        return nullptr;
    }
    const auto value = id->get<std::int64_t>();
    // The page numbers its channels from 1 within JavaScript's safe integers.
    if (value < 1 || value > (std::int64_t{1} << 53)) {
        return nullptr;
    }
    return std::make_shared<PageChannel>(link, generation, value);
}

// The built-in command sets the shell registers, in this order. `tray` is
// not among them: its commands are not found although the table lists them.
constexpr std::string_view registered_sets[] = {"path",      "event", "window", "webview", "app",
                                                "resources", "image", "menu"};

void run_builtin(Application& app, std::string_view command, Responder& responder) {
    const std::string_view rest = command.substr(builtin_command_prefix.size());
    const std::string_view set = rest.substr(0, rest.find('|'));
    bool registered = false;
    for (const std::string_view name : registered_sets) {
        registered = registered || name == set;
    }
    if (!registered || rest.find('|') == std::string_view::npos) {
        responder.answer(std::unexpected(command_not_found_error(command)));
        return;
    }
    if (command == "plugin:window|close") {
        // As the title bar's close button does: the window goes, the loop ends.
        gtk_window_close(GTK_WINDOW(app.window));
        responder.answer(Json(nullptr));
    } else if (command == "plugin:app|name") {
        responder.answer(Json(app.context.config.product_name));
    } else if (command == "plugin:app|version") {
        responder.answer(Json(app.context.config.version));
    } else {
        responder.answer(std::unexpected(std::string(command) + " is not supported"));
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    Application& app = *static_cast<Application*>(data);
    Responder responder = responder_for(std::make_shared<PendingReply>(reply, jsc_value_get_context(message)));

    std::string name;
    Json args = Json::object();
    bool readable = false;
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        try {
            Json call = Json::parse(text);
            if (call.is_object() && call.contains("cmd") && call["cmd"].is_string()) {
                name = call["cmd"].get<std::string>();
                if (call.contains("args")) {
                    args = std::move(call["args"]);
                }
                readable = true;
            }
        } catch (const Json::exception&) {
        }
        g_free(text);
    }
    if (!readable) {
        responder.answer(std::unexpected(std::string("unreadable command call")));
        return TRUE;
    }

    // The web view can show nothing but our own pages (see on_decide_policy),
    // so whichever frame posted, the page shown is the caller's page.
    const char* uri = webkit_web_view_get_uri(app.view);
    CallSource source;
    source.url = uri != nullptr ? uri : "";
    source.local = is_own_page_uri(source.url);
    source.window_label = app.window_label;
    source.webview_label = app.window_label;

    switch (judge_call(app.context.permissions, name, source)) {
    case CallRoute::refused:
        responder.answer(std::unexpected(command_not_allowed_error(name)));
        break;
    case CallRoute::builtin:
        run_builtin(app, name, responder);
        break;
    case CallRoute::handler: {
        CommandCall call;
        call.name = name;
        call.args = std::move(args);
        call.responder = std::move(responder);
        // The dispatcher may open the channel on a worker, later: the page
        // it belongs to is the one that made this call.
        call.open_channel = [link = app.link, generation = app.link->generation](const Json& reference) {
            return open_page_channel(link, generation, reference);
        };
        if (!app.handler || !app.handler(call)) {
            call.responder.answer(std::unexpected(command_not_found_error(name)));
        }
        break;
    }
    }
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    Application& app = *static_cast<Application*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_page_uri(uri != nullptr ? uri : "")) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = serve_page_file(app.context.assets, app.context.config.security.csp, path != nullptr ? path : "/");
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", file.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = file->body.size();
    auto* body = new std::string(std::move(file->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    const std::string mime = file->content_type.substr(0, file->content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    if (!file->policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", file->policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Only our own pages may be shown, in the window and in any frame of it:
// the bridge's message handler is reachable from every document in the web
// view, so keeping every other document out is what makes "only our pages
// may call" hold.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_own_page_uri(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++static_cast<Application*>(data)->link->generation;
    }
}

void on_window_destroy(GtkWidget*, gpointer data) {
    Application& app = *static_cast<Application*>(data);
    app.link->alive.store(false);
    app.link->view = nullptr;
    app.view = nullptr;
    gtk_main_quit();
}

void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.png.data()),
                                                 icon.png.size(), nullptr) != FALSE;
    // An icon that does not decode leaves the toolkit's default in place.
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
            gtk_window_set_icon(window, pixbuf);
        }
    }
    g_object_unref(loader);
}

void withhold_maximize(GtkWidget* window, gpointer) {
    gdk_window_set_functions(gtk_widget_get_window(window),
                             static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
}

int logical_pixels(double value) {
    if (!(value >= 1) || value > std::numeric_limits<int>::max()) {
        return 1;
    }
    return static_cast<int>(value + 0.5);
}

}  // namespace

bool is_own_page_uri(std::string_view uri) {
    if (!uri.starts_with(page_origin)) {
        return false;
    }
    const std::string_view rest = uri.substr(page_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<Application*, std::string> build_application(AppContext context, CommandHandler handler,
                                                           const std::string& language) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display"));
    }
    if (context.config.windows.empty()) {
        return std::unexpected(std::string("no window configured"));
    }
    auto* app = new Application{};
    app->context = std::move(context);
    app->handler = std::move(handler);
    const WindowConfig& config = app->context.config.windows.front();
    app->window_label = config.label;

    // Ephemeral: the page keeps nothing, and nothing is written under $HOME.
    app->web_context = webkit_web_context_new_ephemeral();
    const char* languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(app->web_context, languages);
    webkit_web_context_register_uri_scheme(app->web_context, "orvel", &on_scheme_request, app, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(app->web_context),
                                                          "orvel");

    app->content = webkit_user_content_manager_new();
    const std::string handler_name(bridge_handler_name);
    g_signal_connect(app->content, ("script-message-with-reply-received::" + handler_name).c_str(),
                     G_CALLBACK(on_script_message), app);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(app->content, handler_name.c_str(),
                                                                                nullptr)) {
        return std::unexpected(std::string("cannot register the page bridge"));
    }
    if (app->context.config.security.global_bridge) {
        const std::string pattern = std::string(page_origin) + "/*";
        const char* allow[] = {pattern.c_str(), nullptr};
        const std::string source(bridge_script());
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(app->content, script);
        webkit_user_script_unref(script);
    }

    app->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
                                             "user-content-manager", app->content, nullptr));
    app->link->view = app->view;
    WebKitSettings* settings = webkit_web_view_get_settings(app->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
    g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);

    app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(app->window);
    gtk_window_set_title(window, config.title.c_str());
    // The page area is the configured size.
    gtk_widget_set_size_request(GTK_WIDGET(app->view), logical_pixels(config.width), logical_pixels(config.height));
    gtk_window_set_default_size(window, logical_pixels(config.width), logical_pixels(config.height));
    gtk_window_set_resizable(window, config.resizable ? TRUE : FALSE);
    if (config.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }
    if (!config.maximizable) {
        // GTK has no switch of its own for this: the window manager is told
        // to offer every function but maximizing, whatever the size limits.
        g_signal_connect(app->window, "realize", G_CALLBACK(&withhold_maximize), nullptr);
    }
    if (app->context.default_window_icon) {
        set_window_icon(window, *app->context.default_window_icon);
    }
    gtk_container_add(GTK_CONTAINER(app->window), GTK_WIDGET(app->view));
    g_signal_connect(app->window, "destroy", G_CALLBACK(on_window_destroy), app);
    return app;
}

GtkWindow* application_window(Application& app) {
    return GTK_WINDOW(app.window);
}

WebKitWebView* application_web_view(Application& app) {
    return app.view;
}

void open_main_window(Application& app) {
    gtk_widget_show_all(app.window);
    const std::string uri = std::string(page_origin) + "/" + app.context.config.windows.front().url;
    webkit_web_view_load_uri(app.view, uri.c_str());
}

std::string run_application(AppContext context, CommandHandler handler) {
    auto app = build_application(std::move(context), std::move(handler), environment_language_tag());
    if (!app) {
        return app.error();
    }
    open_main_window(**app);
    gtk_main();
    // The window has gone. Workers may still be running a command whose
    // answer nobody can see any more; end here rather than wait for them.
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace orvel::shell

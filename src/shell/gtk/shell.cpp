/*
 * Runs the shell on GTK and WebKitGTK. It builds one web view on an ephemeral context, serves the
 * embedded page files through the orvel scheme, and takes page calls through a script message
 * handler that can reply. Each call is parsed, tagged with the current page address and window
 * label, and routed. Answers may come from worker threads; they reach the page through the
 * Application's UiQueue on the main loop. Navigation policy keeps the view on own pages, and every
 * load commit moves the outlet's generation on. build_application must come before
 * open_main_window, and run_application ends the process once the window is gone.
 */
#include "shell.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/locale_tag.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_serving.hpp"
#include "shell/permissions.hpp"
#include "shell/ui_queue.hpp"

namespace orvel::shell {

// Everything the GTK callbacks reach through their user-data pointer. It is created once with new
// and never deleted, so the raw pointer given to every signal stays valid until the process exits.
struct Application {
    AppContext context;
    CommandHandler handler;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The page's queue on the main loop, woken by an idle source.
    UiQueue queue{[this] { wake_main_loop(); }};
    // Shared by copy with every channel a call opens. Its link carries the alive flag and the page
    // generation that deliveries check.
    PageOutlet outlet;
    // Taken from the first configured window and reported as both the window and the webview label
    // of every call.
    std::string window_label;

    // The UiQueue calls this when work is posted, possibly from a worker. g_idle_add_full may be
    // called from any thread.
    void wake_main_loop() {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<Application*>(data)->queue.run_pending();
                // The source removes itself, so each wake costs one idle run of everything pending
                // at that time.
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
};

namespace {

// The page's pending promise of one call. Released on the main thread
// whichever thread lets go of it last.
class PendingReply {
public:
    // Takes its own references to the reply and the JS context, so both outlive the signal handler
    // that received the message.
    PendingReply(Application& app, WebKitScriptMessageReply* reply, JSCContext* js)
        : app_(app), reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The last shared_ptr copy may be dropped on a worker. Posting the unrefs keeps the GObject
    // releases on the main thread. The raw pointers are captured by value because this object is
    // gone when the posted work runs.
    ~PendingReply() {
        app_.queue.post([reply = reply_, js = js_] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }

    // Main thread only.
    void finish(const std::string& text) {
        // The page receives the reply message as a JavaScript string of JSON text, not as a parsed
        // object.
        JSCValue* value = jsc_value_new_string(js_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

    Application& app() { return app_; }

private:
    Application& app_;
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
};

// The delivery may run on any thread. It turns the answer into text where it runs and posts only
// the finishing step. The posted lambda holds its own copy of pending, which keeps the reply alive
// until finish has run.
Responder responder_for(std::shared_ptr<PendingReply> pending) {
    return Responder([pending = std::move(pending)](Answer answer) {
        pending->app().queue.post(
            [pending, text = json_text(reply_message(answer))] { pending->finish(text); });
    });
}

// Returns TRUE on every path, which tells WebKit the reply is given through the Responder, now or
// later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    Application& app = *static_cast<Application*>(data);
    // Created before parsing, so even an unreadable message is answered with an error instead of
    // leaving the page's promise open.
    Responder responder =
        responder_for(std::make_shared<PendingReply>(app, reply, jsc_value_get_context(message)));

    // A message that is not a string keeps this error.
    std::expected<PageCallMessage, std::string> call = std::unexpected(std::string("unreadable command call"));
    if (jsc_value_is_string(message)) {
        // jsc_value_to_string returns a newly allocated copy, which is released with g_free once
        // parsing is done.
        char* text = jsc_value_to_string(message);
        call = parse_page_call(text);
        g_free(text);
    }
    if (!call) {
        responder.answer(std::unexpected(call.error()));
        return TRUE;
    }

    // The web view can show nothing but our own pages (see on_decide_policy),
    // so whichever frame posted, the page shown is the caller's page.
    const char* uri = webkit_web_view_get_uri(app.view);
    CallSource source;
    source.url = uri != nullptr ? uri : "";
    // Uses the same own-page test as the scheme handler and the navigation policy.
    source.local = is_own_page_uri(source.url);
    source.window_label = app.window_label;
    source.webview_label = app.window_label;

    // The hook plugin:window|close uses. It captures app by reference, which is sound because app
    // is never freed.
    const BuiltinHost host{[&app] { gtk_window_close(GTK_WINDOW(app.window)); }};
    // Reading the generation now ties any channel this call opens to the page loaded now. A later
    // commit moves the generation on, and queued messages for the old page are then dropped.
    route_page_call(app.context, app.handler, host, source, app.outlet, app.outlet.link->generation,
                    std::move(*call), std::move(responder));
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
    // A request with no path is served as "/".
    auto file = serve_page_file(app.context.assets, app.context.config.security.csp, path != nullptr ? path : "/");
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", file.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = file->body.size();
    // The body moves to the heap and the GBytes owns it. The free function deletes the string when
    // the last reference to the bytes goes, so the data outlives this function without a copy.
    auto* body = new std::string(std::move(file->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                               body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The memory stream holds its own reference to the bytes, and the response holds one to the
    // stream, so the local references can go at once.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The response's content type takes only the media type: "text/html; charset=utf-8" gives
    // "text/html". The full value, parameters included, goes into the header below.
    const std::string mime = file->content_type.substr(0, file->content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    // An empty policy sends no Content-Security-Policy header at all.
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
    // TRUE means the decision is made here. FALSE, for response and other decision types, leaves
    // them to WebKit's default handling.
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A request with no URI is ignored like any foreign one.
        if (uri != nullptr && is_own_page_uri(uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Windows opened by the page are always refused.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default:
        return FALSE;
    }
}

// A commit is where a new document replaces the old one. Moving the generation on here makes
// channel messages queued for calls of the previous document undeliverable.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        ++static_cast<Application*>(data)->outlet.link->generation;
    }
}

// alive is cleared first, so channels stop sending and queued deliveries return early. view is
// cleared so the deliver hook stops evaluating script. Then the main loop ends.
void on_window_destroy(GtkWidget*, gpointer data) {
    Application& app = *static_cast<Application*>(data);
    app.outlet.link->alive.store(false);
    app.view = nullptr;
    gtk_main_quit();
}

// Both the write and the close of the loader must succeed before the decoded image is used.
void set_window_icon(GtkWindow* window, const WindowIcon& icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.png.data()),
                                                 icon.png.size(), nullptr) != FALSE;
    // An icon that does not decode leaves the toolkit's default in place.
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
            // The pixbuf belongs to the loader; gtk_window_set_icon takes its own reference, so
            // the loader can be released after this.
            gtk_window_set_icon(window, pixbuf);
        }
    }
    g_object_unref(loader);
}

// Runs on realize because the window's GdkWindow only exists from then on. In GDK, when
// GDK_FUNC_ALL is set, the other bits in the mask are removed, so this mask means every function
// except maximize.
void withhold_maximize(GtkWidget* window, gpointer) {
    gdk_window_set_functions(gtk_widget_get_window(window),
                             static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
}

// Rounds to the nearest whole pixel: 799.6 gives 800. Values below 1, NaN (the negated comparison
// is true for it) and values beyond int range all give 1.
int logical_pixels(double value) {
    if (!(value >= 1) || value > std::numeric_limits<int>::max()) {
        return 1;
    }
    return static_cast<int>(value + 0.5);
}

}  // namespace

bool is_own_page_uri(std::string_view uri) {
    return is_under_origin(page_origin, uri);
}

std::expected<Application*, std::string> build_application(AppContext context, CommandHandler handler,
                                                           const std::string& language) {
    // Called without argv, so command-line GTK options are not read.
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display"));
    }
    if (context.config.windows.empty()) {
        return std::unexpected(std::string("no window configured"));
    }
    auto* app = new Application{};
    app->context = std::move(context);
    app->handler = std::move(handler);
    // Only the first configured window is built; any others are ignored.
    const WindowConfig& config = app->context.config.windows.front();
    app->window_label = config.label;

    // Ephemeral: the page keeps nothing, and nothing is written under $HOME.
    app->web_context = webkit_web_context_new_ephemeral();
    // WebKit expects a NULL-terminated list; here it holds one tag.
    const char* languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(app->web_context, languages);
    // Every orvel request goes to on_scheme_request with app as its data.
    webkit_web_context_register_uri_scheme(app->web_context, "orvel", &on_scheme_request, app, nullptr);
    // Marks the scheme as secure, so WebKit treats pages served through it as a secure origin.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(app->web_context),
                                                          "orvel");

    app->content = webkit_user_content_manager_new();
    const std::string handler_name(bridge_handler_name);
    // The detailed signal name limits on_script_message to messages sent to this handler name. It
    // is connected before registration, so no message can arrive unheard.
    g_signal_connect(app->content, ("script-message-with-reply-received::" + handler_name).c_str(),
                     G_CALLBACK(on_script_message), app);
    // A null world name registers the handler in the default script world.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(app->content, handler_name.c_str(),
                                                                                nullptr)) {
        return std::unexpected(std::string("cannot register the page bridge"));
    }
    // With the global bridge off, no script is injected, but the message handler stays registered.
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
    app->outlet.link = std::make_shared<PageLink>();
    // Channels may post from any thread. The work then runs on the main loop through the app's
    // queue.
    app->outlet.post = [app](std::function<void()> work) { app->queue.post(std::move(work)); };
    // Calls the page-side function with the channel id and the message. OutletChannel has already
    // re-serialised the message from parsed JSON, so it is spliced in as a literal. Id 7 and
    // {"a":1} give channel_deliver_function + "(7,{"a":1});".
    app->outlet.deliver = [app](std::int64_t id, const std::string& message) {
        // After the window is destroyed, nothing is evaluated.
        if (app->view == nullptr) {
            return;
        }
        const std::string script =
            std::string(channel_deliver_function) + "(" + std::to_string(id) + "," + message + ");";
        webkit_web_view_evaluate_javascript(app->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    };
    WebKitSettings* settings = webkit_web_view_get_settings(app->view);
    // No inspector, and scripts may not open windows on their own.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(app->view, "decide-policy", G_CALLBACK(on_decide_policy), app);
    g_signal_connect(app->view, "load-changed", G_CALLBACK(on_load_changed), app);

    app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(app->window);
    gtk_window_set_title(window, config.title.c_str());
    // The page area is the configured size.
    gtk_widget_set_size_request(GTK_WIDGET(app->view), logical_pixels(config.width), logical_pixels(config.height));
    // The window starts at the same size as the minimum set for the page area.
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
    // Destroying the window is what ends gtk_main and so the process.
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

// Blocks in gtk_main until the window's destroy handler quits the loop. std::_Exit then ends the
// process without atexit handlers, static destructors or stdio flushing.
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

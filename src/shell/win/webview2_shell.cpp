// The shell's window on Windows: WebView2 in our Win32 window. The only file
// of the program that compiles WebView2.h.
//
// The page is served under our own registered scheme, orvel://app, the
// origin the GTK shell uses too, rather than from a made-up https host
// through a resource filter: a request for a scheme the runtime has no
// handler for fails inside the web view, so a request our filter does not
// match can never go out to the network, and the page's origin is the same
// text on both systems, for the permission check as for the page itself.
#include "shell/application.hpp"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/page_calls.hpp"
#include "shell/page_serving.hpp"
#include "shell/ui_queue.hpp"
#include "shell/win/co_text.hpp"
#include "shell/win/com_object.hpp"
#include "shell/win/environment_options.hpp"
#include "shell/win/ui_language.hpp"
#include "shell/win/webview2_start.hpp"
#include "shell/win/wide_text.hpp"
#include "shell/win/window.hpp"

namespace orvel::shell {

namespace {

using com::Ref;
using com::retain;
using win::take_text;
using win::narrow;
using win::wide;

constexpr std::string_view page_origin = "orvel://app";
constexpr wchar_t page_scheme[] = L"orvel";
constexpr wchar_t page_requests[] = L"orvel://app/*";

template <class I, const IID& iid, class... Args>
using Handler = com::Handler<I, iid, Args...>;
using EnvironmentCreated = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                   ICoreWebView2Environment*>;
using ControllerCreated = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using ContentLoading = Handler<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler,
                               ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using PermissionRequested = Handler<ICoreWebView2PermissionRequestedEventHandler,
                                    IID_ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2PermissionRequestedEventArgs*>;
using WebResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                     IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using WebMessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                   IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;

template <class H, class F>
Ref<H> make_handler(F function) {
    return Ref<H>::adopt(new H(std::move(function)));
}

std::string code_text(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(result));
    return text;
}

bool is_own_page(std::string_view uri) {
    return is_under_origin(page_origin, uri);
}

struct Shell {
    AppContext context;
    CommandHandler handler;
    std::string window_label;
    HWND window = nullptr;
    win::WindowEvents events;
    std::unique_ptr<UiQueue> queue;
    std::shared_ptr<PageLink> link = std::make_shared<PageLink>();
    PageOutlet outlet;
    BuiltinHost host;
    Ref<ICoreWebView2Environment> environment;
    Ref<ICoreWebView2Controller> controller;
    Ref<ICoreWebView2> view;
    // Why start-up failed after the loop had begun.
    std::optional<std::string> failure;
};

void fail(Shell& shell, std::string why) {
    if (!shell.failure) shell.failure = std::move(why);
    DestroyWindow(shell.window);
}

// Per user, not roaming (a browser profile does not travel), and never the
// program's own folder, which the runtime would choose by default: the
// program runs elevated, often from a Downloads folder others can write to.
std::expected<std::wstring, std::string> user_data_folder(const std::string& identifier) {
    if (identifier.empty() || identifier.find_first_of("\\/:") != std::string::npos || identifier.front() == '.') {
        return std::unexpected(std::string("unusable application identifier"));
    }
    PWSTR local = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
    if (FAILED(found) || local == nullptr) {
        CoTaskMemFree(local);
        return std::unexpected("cannot find the local application data folder (" + code_text(found) + ")");
    }
    std::wstring folder = local;
    CoTaskMemFree(local);
    return folder + L"\\" + wide(identifier) + L"\\WebView2";
}

Ref<ICoreWebView2EnvironmentOptions> environment_options() {
    auto options = Ref<win::EnvironmentOptions>::adopt(new win::EnvironmentOptions());
    options->put_Language(wide(win::user_interface_language()).c_str());
    // A secure context with an authority part, so the page's origin is
    // orvel://app; only our own pages may load from it.
    auto scheme = Ref<win::SchemeRegistration>::adopt(
        new win::SchemeRegistration(page_scheme, {wide(page_origin)}));
    scheme->put_TreatAsSecure(TRUE);
    scheme->put_HasAuthorityComponent(TRUE);
    ICoreWebView2CustomSchemeRegistration* schemes[] = {scheme.get()};
    options->SetCustomSchemeRegistrations(1, schemes);
    return retain(static_cast<ICoreWebView2EnvironmentOptions*>(options.get()));
}

// Every navigation of the window and of its frames that is not to our own
// pages is cancelled: the bridge answers only our pages, and nothing else
// is to be shown.
HRESULT keep_to_own_pages(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    const bool known = SUCCEEDED(args->get_Uri(&uri));
    if (!known || !is_own_page(take_text(uri))) {
        args->put_Cancel(TRUE);
    }
    return S_OK;
}

// The request path of an address of ours, without query and fragment.
std::string request_path(std::string_view uri) {
    std::string_view rest = uri.substr(page_origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? std::string("/") : std::string(rest);
}

HRESULT serve(Shell& shell, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ref<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&raw))) {
        return S_OK;
    }
    const std::string uri = take_text(raw);
    int status = 404;
    std::string reason = "Not Found";
    std::string headers;
    std::string body;
    if (is_own_page(uri)) {
        auto file = serve_page_file(shell.context.assets, shell.context.config.security.csp, request_path(uri));
        if (file) {
            status = 200;
            reason = "OK";
            headers = "Content-Type: " + file->content_type;
            if (!file->policy.empty()) headers += "\r\nContent-Security-Policy: " + file->policy;
            body = std::move(file->body);
        } else {
            status = 500;
            reason = "Internal Server Error";
        }
    }
    Ref<IStream> content;
    if (!body.empty()) {
        // The stream keeps a copy of its own.
        content = Ref<IStream>::adopt(
            SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    }
    Ref<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(shell.environment->CreateWebResourceResponse(content.get(), status, wide(reason).c_str(),
                                                               wide(headers).c_str(), response.put()))) {
        args->put_Response(response.get());
    }
    return S_OK;
}

// An answer goes to the page that made the call, through the window's queue
// after everything sent before it; a page that has been replaced meanwhile
// gets nothing.
Responder responder_for(Shell& shell, std::int64_t id, std::uint64_t generation) {
    return Responder([shell = &shell, id, generation](Answer answer) {
        Json message = Json::object();
        message["id"] = id;
        Json reply = reply_message(answer);
        for (auto& [key, value] : reply.items()) {
            message[key] = std::move(value);
        }
        shell->queue->post([shell, generation, text = wide(json_text(message))] {
            if (!shell->link->alive.load() || shell->link->generation != generation || !shell->view) return;
            shell->view->PostWebMessageAsJson(text.c_str());
        });
    });
}

HRESULT receive(Shell& shell, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only the top document posts here (frames have an event of their own,
    // which we never listen to); of those, only our own pages may call.
    // Anything else is dropped unanswered, before any permission is judged.
    LPWSTR raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return S_OK;
    CallSource source;
    source.url = take_text(raw_source);
    if (!is_own_page(source.url)) return S_OK;
    source.local = true;
    source.window_label = shell.window_label;
    source.webview_label = shell.window_label;

    // The bridge posts JSON text; any other value is not one of its calls.
    LPWSTR raw_text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw_text))) {
        CoTaskMemFree(raw_text);
        return S_OK;
    }
    auto call = parse_page_call(take_text(raw_text));
    // Without its identifier no answer could find the call.
    if (!call || !call->id) return S_OK;
    const std::int64_t id = *call->id;
    const std::uint64_t generation = shell.link->generation;
    route_page_call(shell.context, shell.handler, shell.host, source, shell.outlet, generation, std::move(*call),
                    responder_for(shell, id, generation));
    return S_OK;
}

void navigate_to_page(Shell& shell) {
    const std::string uri = std::string(page_origin) + "/" + shell.context.config.windows.front().url;
    const HRESULT result = shell.view->Navigate(wide(uri).c_str());
    if (FAILED(result)) fail(shell, "cannot open the page (" + code_text(result) + ")");
}

HRESULT set_up_view(Shell& shell) {
    Ref<ICoreWebView2Settings> settings;
    HRESULT result = shell.view->get_Settings(settings.put());
    if (FAILED(result)) return result;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);

    EventRegistrationToken token{};
    ICoreWebView2* view = shell.view.get();
    const auto check = [&result](HRESULT added) {
        if (SUCCEEDED(result)) result = added;
    };
    check(view->add_NavigationStarting(make_handler<NavigationStarting>(&keep_to_own_pages).get(), &token));
    check(view->add_FrameNavigationStarting(make_handler<NavigationStarting>(&keep_to_own_pages).get(), &token));
    check(view->add_ContentLoading(make_handler<ContentLoading>([&shell](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                       // A new document: what was on its way to the last one stays there.
                                       ++shell.link->generation;
                                       return S_OK;
                                   }).get(),
                                   &token));
    check(view->add_NewWindowRequested(
        make_handler<NewWindowRequested>([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a new window: nothing opens.
            args->put_Handled(TRUE);
            return S_OK;
        }).get(),
        &token));
    check(view->add_PermissionRequested(
        make_handler<PermissionRequested>([](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
            args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
            return S_OK;
        }).get(),
        &token));
    check(view->AddWebResourceRequestedFilter(page_requests, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    check(view->add_WebResourceRequested(
        make_handler<WebResourceRequested>([&shell](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return serve(shell, args);
        }).get(),
        &token));
    check(view->add_WebMessageReceived(
        make_handler<WebMessageReceived>([&shell](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            return receive(shell, args);
        }).get(),
        &token));
    return result;
}

HRESULT on_controller(Shell& shell, HRESULT created, ICoreWebView2Controller* controller) {
    if (FAILED(created) || controller == nullptr) {
        fail(shell, "cannot create the web view (" + code_text(FAILED(created) ? created : E_POINTER) + ")");
        return S_OK;
    }
    shell.controller = retain(controller);
    HRESULT result = controller->get_CoreWebView2(shell.view.put());
    if (SUCCEEDED(result)) result = set_up_view(shell);
    if (FAILED(result)) {
        fail(shell, "cannot set the web view up (" + code_text(result) + ")");
        return S_OK;
    }
    RECT client{};
    GetClientRect(shell.window, &client);
    controller->put_Bounds(client);

    if (!shell.context.config.security.global_bridge) {
        navigate_to_page(shell);
        return S_OK;
    }
    // The page is opened only once the bridge is sure to be in it before
    // any of its own scripts runs.
    result = shell.view->AddScriptToExecuteOnDocumentCreated(
        wide(webview2_bridge_script()).c_str(), make_handler<ScriptAdded>([&shell](HRESULT added, LPCWSTR) {
                                                     if (FAILED(added)) {
                                                         fail(shell, "cannot add the page bridge (" +
                                                                         code_text(added) + ")");
                                                     } else {
                                                         navigate_to_page(shell);
                                                     }
                                                     return S_OK;
                                                 }).get());
    if (FAILED(result)) fail(shell, "cannot add the page bridge (" + code_text(result) + ")");
    return S_OK;
}

HRESULT on_environment(Shell& shell, HRESULT created, ICoreWebView2Environment* environment) {
    if (FAILED(created) || environment == nullptr) {
        fail(shell, "cannot create the web view environment (" + code_text(FAILED(created) ? created : E_POINTER) +
                        ")");
        return S_OK;
    }
    shell.environment = retain(environment);
    const HRESULT result = environment->CreateCoreWebView2Controller(
        shell.window, make_handler<ControllerCreated>([&shell](HRESULT done, ICoreWebView2Controller* controller) {
                          return on_controller(shell, done, controller);
                      }).get());
    if (FAILED(result)) fail(shell, "cannot create the web view (" + code_text(result) + ")");
    return S_OK;
}

void wire_window_events(Shell& shell) {
    shell.events.resized = [&shell](RECT client) {
        if (shell.controller) shell.controller->put_Bounds(client);
    };
    shell.events.moved = [&shell] {
        if (shell.controller) shell.controller->NotifyParentWindowPositionChanged();
    };
    shell.events.focused = [&shell] {
        if (shell.controller) shell.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    };
    shell.events.woken = [&shell] { shell.queue->run_pending(); };
}

}  // namespace

std::string run_application(AppContext context, CommandHandler handler) {
    auto entry = start_webview2();
    if (!entry) return entry.error();
    if (context.config.windows.empty()) return "no window configured";

    // Lives until the process ends: workers may still hold it when the window has gone.
    auto* shell = new Shell{};
    shell->context = std::move(context);
    shell->handler = std::move(handler);
    const WindowConfig& config = shell->context.config.windows.front();
    shell->window_label = config.label;
    auto folder = user_data_folder(shell->context.config.identifier);
    if (!folder) return folder.error();

    wire_window_events(*shell);
    auto window = win::create_main_window(config, &shell->events);
    if (!window) return window.error();
    shell->window = *window;
    shell->queue = std::make_unique<UiQueue>([window = *window] { win::post_wake(window); });
    shell->outlet.link = shell->link;
    shell->outlet.post = [queue = shell->queue.get()](std::function<void()> work) { queue->post(std::move(work)); };
    shell->outlet.deliver = [shell](std::int64_t id, const std::string& message) {
        if (!shell->view) return;
        const std::wstring text = wide("{\"channel\":" + std::to_string(id) + ",\"message\":" + message + "}");
        shell->view->PostWebMessageAsJson(text.c_str());
    };
    // As the title bar's close button does, once the page's call has returned.
    shell->host.close_window = [window = *window] { PostMessageW(window, WM_CLOSE, 0, 0); };

    ShowWindow(shell->window, SW_SHOWDEFAULT);
    UpdateWindow(shell->window);

    const HRESULT started = entry->CreateCoreWebView2EnvironmentWithOptions(
        nullptr, folder->c_str(), environment_options().get(),
        make_handler<EnvironmentCreated>([shell](HRESULT created, ICoreWebView2Environment* environment) {
            return on_environment(*shell, created, environment);
        }).get());
    if (FAILED(started)) {
        DestroyWindow(shell->window);
        return "cannot create the web view environment (" + code_text(started) + ")";
    }

    win::run_message_loop();
    shell->link->alive.store(false);
    if (shell->failure) return *shell->failure;
    // The window has gone. Workers may still be running a command whose
    // answer nobody can see any more; end here rather than wait for them.
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace orvel::shell

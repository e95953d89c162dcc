// A stand-in for Microsoft's WebView2 loader and the runtime behind it, for
// tests only: it exports the loader's two entry points and gives the shell
// environment, controller and web view objects that act as a page would,
// step by step from a script, and writes down what the shell did.
//
// ORVEL_STANDIN_SCRIPT names the script: one JSON object a line, each a step
// (see run_step). ORVEL_STANDIN_TRANSCRIPT names the transcript: one JSON
// object a line, each an "event" the shell caused, flushed as it is written,
// since the process ends from inside the shell.
//
// Like the runtime, it calls the shell's completion handlers and raises its
// events from the window's message loop, never from inside the call that
// asked for them.
#include <windows.h>
#include <objbase.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/win/com_object.hpp"
#include "shell/win/environment_options.hpp"
#include "shell/win/wide_text.hpp"
#include "stub_interfaces.hpp"

namespace orvel::standin {

namespace {

using Json = nlohmann::ordered_json;
using shell::com::ComObject;
using shell::com::Interface;
using shell::com::Ref;
using shell::com::retain;
using shell::win::copy_out;
using shell::win::take_text;
using shell::win::narrow;
using shell::win::wide;

// Reads into a fixed 1024-unit buffer. A variable that is unset, empty or too long gives none;
// when it is too long, the call returns the size it needs, which is at least 1024.
std::optional<std::wstring> environment_value(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD size = GetEnvironmentVariableW(name, value, 1024);
    if (size == 0 || size >= 1024) return std::nullopt;
    return std::wstring(value, size);
}

// ---- The transcript and the thread it all must happen on ------------------

FILE* transcript = nullptr;
// Set by CreateCoreWebView2EnvironmentWithOptions to the thread that called it; on_window_thread
// compares every later call with this id.
DWORD window_thread = 0;

// Writes one compact JSON line and flushes it at once. The replace handler turns invalid UTF-8
// into replacement characters instead of throwing and losing the event. Without a transcript
// nothing is written.
void note(Json event) {
    if (transcript == nullptr) return;
    const std::string line = event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), transcript);
    std::fflush(transcript);
}

// Every WebView2 call the shell makes must come from the window's thread.
void on_window_thread(const char* call) {
    // A call from another thread is recorded, not refused: the call still goes ahead, so the test
    // sees both the note and its effect.
    if (GetCurrentThreadId() != window_thread) note({{"event", "wrong-thread"}, {"call", call}});
}

// ---- Work run later from the window's message loop ------------------------

constexpr UINT run_later_message = WM_APP + 7;
// A message-only window made on the environment's thread; anything posted to it runs on that
// thread's message loop.
HWND later_window = nullptr;

LRESULT CALLBACK later_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == run_later_message) {
        // Takes back ownership of the function that later() allocated, so the function is deleted
        // after it has run.
        std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
        (*work)();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The work is moved to the heap, and its pointer is sent in lParam for later_procedure to free. If
// the post fails, the job is deleted here and the failure is noted, so the work never runs and
// nothing leaks.
void later(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    if (!PostMessageW(later_window, run_later_message, 0, reinterpret_cast<LPARAM>(job))) {
        delete job;
        note({{"event", "stand-in-failure"}, {"why", "cannot post"}});
    }
}

// The result of RegisterClassExW is not checked: if a second call finds the class already
// registered, window creation still succeeds. HWND_MESSAGE makes a window that is never shown and
// only receives messages.
bool make_later_window() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &later_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"orvel.webview2.standin";
    RegisterClassExW(&window_class);
    later_window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   window_class.hInstance, nullptr);
    return later_window != nullptr;
}

// ---- Event handlers the shell registered ----------------------------------

template <class H>
struct Handlers {
    // Each registered handler is retained for the life of the list and called in the order it was
    // added.
    std::vector<Ref<H>> list;
    HRESULT add(H* handler, EventRegistrationToken* token) {
        on_window_thread("add event handler");
        // A null handler or null token fails with E_POINTER and registers nothing.
        if (handler == nullptr || token == nullptr) return E_POINTER;
        list.push_back(retain(handler));
        // The token is the handler's 1-based position in the list: the first add gives 1, the
        // second gives 2.
        token->value = static_cast<INT64>(list.size());
        return S_OK;
    }
    template <class... A>
    void raise(A... args) {
        // The results of Invoke are ignored, so every handler is called even if an earlier one
        // fails.
        for (const auto& handler : list) handler->Invoke(args...);
    }
};

// ---- Event arguments -------------------------------------------------------

class NavigationArgs final
    : public ComObject<Interface<StubNavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs>> {
public:
    // Carries the cancel flag that the shell's handlers may set; start_navigation reads it back
    // through cancelled() after all handlers have run.
    explicit NavigationArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
        *cancel = cancel_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
        cancel_ = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    // Each navigation reports id 1, the same id that ContentLoadingArgs reports.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }
    bool cancelled() const { return cancel_ != FALSE; }

private:
    std::wstring uri_;
    BOOL cancel_ = FALSE;
};

class ContentLoadingArgs final
    : public ComObject<Interface<StubContentLoadingEventArgs, IID_ICoreWebView2ContentLoadingEventArgs>> {
public:
    // Every load is reported as a normal page, never as an error page.
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        *id = 1;
        return S_OK;
    }
};

class NewWindowArgs final
    : public ComObject<Interface<StubNewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs>> {
public:
    // The shell may hand over a web view of its own or mark the request handled; opens_a_window()
    // combines the two answers.
    explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
        window_ = retain(window);
        return S_OK;
    }
    // Returns the view the shell gave, with a new reference, or null if it gave none.
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
        *window = window_.get();
        if (*window != nullptr) (*window)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
        handled_ = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
        *handled = handled_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    // Without the event being handled, or with a web view given, the runtime
    // would open a window.
    bool opens_a_window() const { return !handled_ || window_; }

private:
    std::wstring uri_;
    BOOL handled_ = FALSE;
    Ref<ICoreWebView2> window_;
};

class PermissionArgs final
    : public ComObject<Interface<StubPermissionRequestedEventArgs, IID_ICoreWebView2PermissionRequestedEventArgs>> {
public:
    // The state starts at default and keeps whatever the shell's handler last put.
    PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind) : uri_(std::move(uri)), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        *value = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        state_ = state;
        return S_OK;
    }
    // Turns the state into the transcript's word. Any other value, including a request left
    // unchanged, is written as "default".
    const char* state_text() const {
        switch (state_) {
        case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
            return "allow";
        case COREWEBVIEW2_PERMISSION_STATE_DENY:
            return "deny";
        default:
            return "default";
        }
    }

private:
    std::wstring uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// A post of the page: JSON as the page's chrome.webview.postMessage makes
// it (a string posted arrives as a JSON string).
class MessageArgs final
    : public ComObject<Interface<StubWebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs>> {
public:
    MessageArgs(std::wstring source, Json posted) : source_(std::move(source)), posted_(std::move(posted)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return copy_out(source_, value); }
    // The stored JSON is serialised again, so a posted string "hi" arrives quoted as "\"hi\"" and
    // an object arrives as compact JSON.
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
        return copy_out(wide(posted_.dump()), value);
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
        // Only a JSON string can be read as text. For an object or a number, the out value is
        // cleared and E_INVALIDARG is returned.
        if (!posted_.is_string()) {
            *value = nullptr;
            return E_INVALIDARG;
        }
        return copy_out(wide(posted_.get<std::string>()), value);
    }

private:
    std::wstring source_;
    Json posted_;
};

class Response final
    : public ComObject<Interface<StubWebResourceResponse, IID_ICoreWebView2WebResourceResponse>> {
public:
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content_(retain(content)), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
    // Returns the shell's stream with a new reference, or null when the response was made without
    // content.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
        *content = content_.get();
        if (*content != nullptr) (*content)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return copy_out(reason_, reason); }

    // Builds the transcript's view of a response. Headers are split on CRLF and then on the first
    // ": ", and the body is read in full.
    Json describe() const {
        Json headers = Json::object();
        std::string all = narrow(headers_);
        std::size_t at = 0;
        // For "A: 1\r\nB" this gives {"A":"1","B":""}. A repeated header name overwrites the
        // earlier one, and each pass steps two characters past the line end, which also ends the
        // loop after the last line.
        while (at < all.size()) {
            std::size_t end = all.find("\r\n", at);
            if (end == std::string::npos) end = all.size();
            const std::string line = all.substr(at, end - at);
            const std::size_t colon = line.find(": ");
            headers[colon == std::string::npos ? line : line.substr(0, colon)] =
                colon == std::string::npos ? "" : line.substr(colon + 2);
            at = end + 2;
        }
        std::string body;
        if (content_) {
            const LARGE_INTEGER start{};
            // Rewinds first, so the whole body is read whatever position the stream was left at.
            content_->Seek(start, STREAM_SEEK_SET, nullptr);
            char buffer[4096];
            ULONG read = 0;
            while (SUCCEEDED(content_->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
        }
        return {{"status", status_}, {"reason", narrow(reason_)}, {"headers", headers}, {"body", body}};
    }

private:
    Ref<IStream> content_;
    int status_;
    std::wstring reason_;
    std::wstring headers_;
};

class Request final : public ComObject<Interface<StubWebResourceRequest, IID_ICoreWebView2WebResourceRequest>> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return copy_out(uri_, uri); }
    // Every request reports the GET method.
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return copy_out(L"GET", method); }

private:
    std::wstring uri_;
};

class ResourceArgs final
    : public ComObject<Interface<StubWebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs>> {
public:
    // The request is made once with the event arguments, and each get_Request returns it with a
    // new reference.
    explicit ResourceArgs(std::wstring uri) : request_(Ref<Request>::adopt(new Request(std::move(uri)))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
        *request = request_.get();
        (*request)->AddRef();
        return S_OK;
    }
    // The last response put replaces any earlier one. Until one is put, response() returns null
    // and load() records the request as unanswered.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
        response_ = retain(response);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    // Only our own response objects can be read back.
    Response* response() const { return static_cast<Response*>(static_cast<StubWebResourceResponse*>(response_.get())); }

private:
    Ref<Request> request_;
    Ref<ICoreWebView2WebResourceResponse> response_;
};

// ---- Settings, web view, controller, environment --------------------------

class Settings final : public ComObject<Interface<StubSettings, IID_ICoreWebView2Settings>> {
public:
// A setting is stored only once the shell puts it, so changed() lists exactly the settings
// written, even one written with its default. A get for a setting never put returns the initial
// value given here.
#define ORVEL_STANDIN_SETTING(name, initial)                                \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override {            \
        *value = values_.contains(#name) ? values_[#name] : (initial);      \
        return S_OK;                                                        \
    }                                                                       \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {             \
        on_window_thread("settings");                                       \
        values_[#name] = value;                                             \
        return S_OK;                                                        \
    }
    ORVEL_STANDIN_SETTING(IsScriptEnabled, TRUE)
    ORVEL_STANDIN_SETTING(IsWebMessageEnabled, TRUE)
    ORVEL_STANDIN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
    ORVEL_STANDIN_SETTING(IsStatusBarEnabled, TRUE)
    ORVEL_STANDIN_SETTING(AreDevToolsEnabled, TRUE)
    ORVEL_STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
    ORVEL_STANDIN_SETTING(AreHostObjectsAllowed, TRUE)
    ORVEL_STANDIN_SETTING(IsZoomControlEnabled, TRUE)
    ORVEL_STANDIN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
#undef ORVEL_STANDIN_SETTING

    // What the shell changed from the runtime's defaults.
    Json changed() const {
        Json out = Json::object();
        // The values come out as JSON booleans in the map's sorted key order; putting FALSE to
        // IsStatusBarEnabled gives {"IsStatusBarEnabled": false}.
        for (const auto& [name, value] : values_) out[name] = value != FALSE;
        return out;
    }

private:
    std::map<std::string, BOOL> values_;
};

class Environment;

// Holds the page state that the script drives: the registered handlers, the resource filters, the
// current source, and whether the document-created script was accepted.
class WebView final : public ComObject<Interface<StubWebView, IID_ICoreWebView2>> {
public:
    // A single settings object for the life of the view, so every get_Settings returns the same
    // object.
    Ref<Settings> settings = Ref<Settings>::adopt(new Settings());
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    // Frame navigations have a handler list of their own; start_navigation chooses between the two
    // lists by its frame flag.
    Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permission_requested;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message_received;
    // Every filter the shell added, in order; load() checks the request URI against each pattern.
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
    // Changed only by a top-level navigation that no handler cancelled.
    std::wstring source = L"about:blank";
    // Becomes true when the completion for AddScriptToExecuteOnDocumentCreated runs. Navigate
    // records it to show whether the script was in place before the page was asked for.
    bool script_added = false;
    // Runs once, after the first navigation started by Navigate is allowed and loaded.
    // std::exchange clears it, so later navigations do not start the runner again.
    std::function<void()> on_first_page;
    // Set by the Runner so that it sees each JSON message the shell posts to the page.
    std::function<void(const Json&)> on_to_page;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        on_window_thread("get_Settings");
        *out = settings.get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return copy_out(source, uri); }

    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return navigation_starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                          EventRegistrationToken* t) override {
        return frame_navigation_starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                                 EventRegistrationToken* t) override {
        return content_loading.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return new_window_requested.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                      EventRegistrationToken* t) override {
        return permission_requested.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventRegistrationToken* t) override {
        return web_resource_requested.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        return web_message_received.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                            const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        on_window_thread("AddWebResourceRequestedFilter");
        filters.emplace_back(uri, context);
        // "all" is true only for the ALL context, which lets a test tell a catch-all filter from a
        // narrower one.
        note({{"event", "filter"}, {"uri", narrow(uri)}, {"all", context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL}});
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        on_window_thread("AddScriptToExecuteOnDocumentCreated");
        // Only two facts about the script are recorded, not its text: whether it mentions
        // chrome.webview and whether it contains the quoted word 'shell'.
        const std::string text = narrow(script);
        note({{"event", "add-script"},
              {"carrier", text.find("chrome.webview") != std::string::npos},
              {"defines_shell", text.find("'shell'") != std::string::npos}});
        // The completion runs from the message loop, never inside this call, and the handler is
        // retained until then. script_added becomes true only at that point, and the script id
        // passed back is always "1".
        later([this, handler = retain(handler)] {
            script_added = true;
            note({{"event", "script-added"}});
            handler->Invoke(S_OK, L"1");
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        on_window_thread("Navigate");
        // bridge_ready shows whether the script's completion had already run when the shell
        // navigated, and settings shows what it had changed by then.
        note({{"event", "navigate"}, {"uri", narrow(uri)}, {"bridge_ready", script_added},
              {"settings", settings->changed()}});
        // The navigation happens on a later turn of the loop. NavigationStarting is raised first;
        // only if no handler cancels it is the page requested and, on the first navigation only,
        // the script started.
        later([this, target = std::wstring(uri)] {
            if (start_navigation(target, false)) {
                load(target);
                if (auto first = std::exchange(on_first_page, nullptr)) first();
            }
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override {
        // The bridge needs no script evaluated in the page: everything goes
        // as messages.
        note({{"event", "execute-script"}});
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // This call may come from any thread, and window_thread in the event records whether it
        // did.
        const bool on_thread = GetCurrentThreadId() == window_thread;
        Json message;
        try {
            message = Json::parse(narrow(json));
        } catch (const Json::exception&) {
            // Text that is not JSON is wrapped as {"unparsable": text}, so it still reaches the
            // transcript and on_to_page.
            message = Json{{"unparsable", narrow(json)}};
        }
        note({{"event", "to-page"}, {"window_thread", on_thread}, {"message", message}});
        if (on_to_page) on_to_page(message);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override {
        // Only the fact of the call is noted; its text is not recorded.
        note({{"event", "to-page-as-string"}});
        return S_OK;
    }

    // Raises NavigationStarting (or its frame form); true when the shell let it go on.
    bool start_navigation(const std::wstring& uri, bool frame) {
        // Handlers run synchronously here. A top-level navigation that none cancelled becomes the
        // source and raises ContentLoading, while a frame navigation changes nothing else.
        auto args = Ref<NavigationArgs>::adopt(new NavigationArgs(uri));
        ICoreWebView2* self = this;
        (frame ? frame_navigation_starting : navigation_starting).raise(self, args.get());
        note({{"event", "navigation"}, {"uri", narrow(uri)}, {"frame", frame}, {"cancelled", args->cancelled()}});
        if (!args->cancelled() && !frame) {
            source = uri;
            auto loading = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs());
            content_loading.raise(self, loading.get());
        }
        return !args->cancelled();
    }

    // Asks the shell for `uri` as the engine would, when a filter covers it.
    void load(const std::wstring& uri) {
        // A URI covered by any filter is offered to the shell. An uncovered one is noted with
        // answered false, and no handler runs.
        Json event = {{"event", "response"}, {"uri", narrow(uri)}};
        bool covered = false;
        for (const auto& [pattern, context] : filters) {
            covered = covered || matches(pattern, uri);
        }
        if (!covered) {
            event["answered"] = false;
            note(event);
            return;
        }
        auto args = Ref<ResourceArgs>::adopt(new ResourceArgs(uri));
        ICoreWebView2* self = this;
        web_resource_requested.raise(self, args.get());
        event["answered"] = args->response() != nullptr;
        // The response's status, reason, headers and body are merged into the same event.
        if (args->response() != nullptr) event.update(args->response()->describe());
        note(event);
    }

    // Raises WebMessageReceived synchronously, as if the page at `from` had posted the value.
    void post_from_page(const std::wstring& from, Json posted) {
        auto args = Ref<MessageArgs>::adopt(new MessageArgs(from, std::move(posted)));
        ICoreWebView2* self = this;
        web_message_received.raise(self, args.get());
    }

private:
    // The filter's wildcard: '*' matches any run of characters.
    static bool matches(std::wstring_view pattern, std::wstring_view text) {
        if (pattern.empty()) return text.empty();
        if (pattern.front() == L'*') {
            for (std::size_t skip = 0; skip <= text.size(); ++skip) {
                if (matches(pattern.substr(1), text.substr(skip))) return true;
            }
            return false;
        }
        return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
    }
};

// Owns the single web view. The parent window is recorded so that the dpi-change and close-window
// steps can act on the shell's window.
class Controller final : public ComObject<Interface<StubController, IID_ICoreWebView2Controller>> {
public:
    Ref<WebView> view = Ref<WebView>::adopt(new WebView());
    HWND parent = nullptr;

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        on_window_thread("get_CoreWebView2");
        *out = view.get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        on_window_thread("put_Bounds");
        // Only the size is noted, not the position.
        note({{"event", "bounds"}, {"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        on_window_thread("MoveFocus");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        on_window_thread("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* window) override {
        *window = parent;
        return S_OK;
    }
    // Close does nothing; the view stays alive for as long as the environment does.
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
};

// Its single controller is made with it and handed to every CreateCoreWebView2Controller call.
class Environment final : public ComObject<Interface<StubEnvironment, IID_ICoreWebView2Environment>> {
public:
    Ref<Controller> controller = Ref<Controller>::adopt(new Controller());
    std::function<void()> on_controller;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        on_window_thread("CreateCoreWebView2Controller");
        controller->parent = parent;
        // The shell's window is described at the moment it asks for a controller, before the
        // completion runs.
        note(describe_window(parent));
        later([this, handler = retain(handler)] {
            // on_controller, if set, runs right after the shell's completion handler, on the same
            // turn of the loop.
            handler->Invoke(S_OK, controller.get());
            if (on_controller) on_controller();
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** response) override {
        on_window_thread("CreateWebResourceResponse");
        *response = new Response(content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"");
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
        return copy_out(L"0.0.0.0 stand-in", version);
    }

private:
    static Json describe_window(HWND window) {
        wchar_t title[256] = L"";
        GetWindowTextW(window, title, 256);
        RECT client{};
        GetClientRect(window, &client);
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        RECT frame{};
        GetWindowRect(window, &frame);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        // MONITOR_DEFAULTTONEAREST always yields a monitor, so the work area is filled in even for
        // a window that is off screen.
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& work = monitor.rcWork;
        // The off_centre values are the frame's centre minus the work area's centre: an 800-wide
        // frame at left 100 on a 0 to 1920 work area gives 500 - 960 = -460.
        return {{"event", "window"},
                {"title", narrow(title)},
                {"client_width", client.right - client.left},
                {"client_height", client.bottom - client.top},
                {"dpi", GetDpiForWindow(window)},
                // How far the frame's centre is from the work area's.
                {"off_centre_x", (frame.left + frame.right) / 2 - (work.left + work.right) / 2},
                {"off_centre_y", (frame.top + frame.bottom) / 2 - (work.top + work.bottom) / 2},
                {"visible", IsWindowVisible(window) != FALSE},
                {"resizable", (style & WS_THICKFRAME) != 0},
                {"maximizable", (style & WS_MAXIMIZEBOX) != 0},
                {"big_icon", SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0},
                {"small_icon", SendMessageW(window, WM_GETICON, ICON_SMALL, 0) != 0}};
    }
};

// ---- The script ------------------------------------------------------------

class Runner {
public:
    // Runs the script's steps in order from the message loop, and stops at an await step until the
    // shell posts a message with that id.
    Runner(Ref<Environment> environment, std::deque<Json> steps)
        : environment_(std::move(environment)), steps_(std::move(steps)) {}

    void start() {
        WebView& view = *environment_->controller->view.get();
        // Records every id the shell posts, so an await for an id already seen does not wait. When
        // the awaited id arrives, the next step is queued on the loop rather than run inside the
        // shell's post call.
        view.on_to_page = [this](const Json& message) {
            if (!message.is_object() || !message.contains("id")) return;
            answered_.push_back(message["id"]);
            if (awaited_ && message["id"] == *awaited_) {
                awaited_.reset();
                later([this] { next(); });
            }
        };
        // The first step runs on a later turn, after start() has returned.
        later([this] { next(); });
    }

private:
    void next() {
        // Exactly one step runs per call. If that step set awaited_, the loop ends with nothing
        // queued, and on_to_page resumes the script.
        while (!steps_.empty() && !awaited_) {
            Json step = std::move(steps_.front());
            steps_.pop_front();
            run_step(step);
            // Each step gets a turn of the message loop of its own, so what
            // the shell queued for the last one is delivered first.
            if (!awaited_) {
                later([this] { next(); });
                return;
            }
        }
    }

    void run_step(const Json& step) {
        WebView& view = *environment_->controller->view.get();
        // Missing fields default to empty text, so a step without "uri" uses an empty URI.
        const std::string what = step.value("do", "");
        const std::wstring uri = wide(step.value("uri", ""));
        // A request step asks for the resource directly, without raising NavigationStarting.
        if (what == "request") {
            view.load(uri);
        } else if (what == "post") {
            // "text": what the bridge posts (a string); "value": any other JSON.
            view.post_from_page(wide(step.value("source", "")), step.contains("text") ? step["text"] : step["value"]);
        } else if (what == "await") {
            // The answer may have come before this step did.
            if (std::find(answered_.begin(), answered_.end(), step["id"]) == answered_.end()) awaited_ = step["id"];
        } else if (what == "navigate") {
            // A frame navigation is only announced. A top-level one that is not cancelled is then
            // requested like a page, but unlike Navigate it never starts the script.
            if (view.start_navigation(uri, step.value("frame", false)) && !step.value("frame", false)) view.load(uri);
        } else if (what == "new-window") {
            auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(uri));
            ICoreWebView2* self = &view;
            view.new_window_requested.raise(self, args.get());
            // "opened" is true when the shell either left the request unhandled or supplied a view
            // of its own.
            note({{"event", "new-window"}, {"uri", narrow(uri)}, {"opened", args->opens_a_window()}});
        } else if (what == "permission") {
            // Every permission request is for the camera.
            auto args = Ref<PermissionArgs>::adopt(new PermissionArgs(uri, COREWEBVIEW2_PERMISSION_KIND_CAMERA));
            ICoreWebView2* self = &view;
            view.permission_requested.raise(self, args.get());
            note({{"event", "permission"}, {"uri", narrow(uri)}, {"state", args->state_text()}});
        } else if (what == "dpi-change") {
            // As Windows does when the window moves to a monitor of another
            // scale: the suggested frame keeps the page area in proportion.
            const HWND parent = environment_->controller->parent;
            const int dpi = step.value("dpi", 96);
            const int now = static_cast<int>(GetDpiForWindow(parent));
            RECT frame{};
            RECT client{};
            GetWindowRect(parent, &frame);
            GetClientRect(parent, &client);
            RECT suggested = frame;
            // With the window now at 96 dpi and an 800 by 600 client area, a dpi of 144 enlarges
            // the suggested frame by 400 and 300, so the borders keep their size.
            suggested.right += MulDiv(client.right, dpi, now) - client.right;
            suggested.bottom += MulDiv(client.bottom, dpi, now) - client.bottom;
            // SendMessageW runs the shell's handler before the note, so anything the handler
            // causes is written first.
            SendMessageW(parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
            note({{"event", "dpi-changed"}, {"dpi", dpi}});
        } else if (what == "close-window") {
            // Posted, not sent, so the close happens on a later turn of the loop, after this step
            // has returned.
            PostMessageW(environment_->controller->parent, WM_CLOSE, 0, 0);
        } else {
            // An unknown step is noted, and the script goes on with the next one.
            note({{"event", "stand-in-failure"}, {"why", "unknown step " + what}});
        }
    }

    Ref<Environment> environment_;
    std::deque<Json> steps_;
    std::optional<Json> awaited_;
    std::vector<Json> answered_;
};

// Runs after the transcript is opened, so its failures are recorded. Blank lines are skipped, and
// an unreadable line is noted and skipped, so one bad step does not stop the rest. Without
// ORVEL_STANDIN_SCRIPT, the list is empty.
std::deque<Json> read_script() {
    std::deque<Json> steps;
    const auto path = environment_value(L"ORVEL_STANDIN_SCRIPT");
    if (!path) return steps;
    std::ifstream in{std::filesystem::path(*path)};
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        try {
            steps.push_back(Json::parse(line));
        } catch (const Json::exception&) {
            note({{"event", "stand-in-failure"}, {"why", "unreadable step " + line}});
        }
    }
    return steps;
}

Json describe_options(ICoreWebView2EnvironmentOptions* options) {
    // Null options give JSON null instead of an object.
    if (options == nullptr) return nullptr;
    LPWSTR text = nullptr;
    Json out = Json::object();
    // A getter that fails leaves its field null. text is reset to nullptr before each getter, so
    // no earlier pointer is carried over to the next one.
    out["language"] = SUCCEEDED(options->get_Language(&text)) ? Json(take_text(text)) : Json();
    text = nullptr;
    out["arguments"] = SUCCEEDED(options->get_AdditionalBrowserArguments(&text)) ? Json(take_text(text)) : Json();
    text = nullptr;
    out["target_version"] =
        SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text)) ? Json(take_text(text)) : Json();
    Json schemes = Json::array();
    Ref<ICoreWebView2EnvironmentOptions4> with_schemes;
    // Custom schemes come only through the Options4 interface; when the options do not offer it,
    // schemes stays an empty array.
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                          reinterpret_cast<void**>(with_schemes.put())))) {
        UINT32 count = 0;
        ICoreWebView2CustomSchemeRegistration** list = nullptr;
        if (SUCCEEDED(with_schemes->GetCustomSchemeRegistrations(&count, &list))) {
            for (UINT32 i = 0; i < count; ++i) {
                // Each registration in the returned array is adopted, so its reference is released
                // when that turn of the loop ends; the array itself is freed after the loop.
                auto scheme = Ref<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]);
                LPWSTR name = nullptr;
                BOOL secure = FALSE;
                BOOL authority = FALSE;
                UINT32 origin_count = 0;
                LPWSTR* origins = nullptr;
                scheme->get_SchemeName(&name);
                scheme->get_TreatAsSecure(&secure);
                scheme->get_HasAuthorityComponent(&authority);
                Json allowed = Json::array();
                if (SUCCEEDED(scheme->GetAllowedOrigins(&origin_count, &origins))) {
                    // Each origin string goes through take_text, and then the array that held them
                    // is freed.
                    for (UINT32 j = 0; j < origin_count; ++j) allowed.push_back(take_text(origins[j]));
                    CoTaskMemFree(origins);
                }
                schemes.push_back({{"name", take_text(name)},
                                   {"secure", secure != FALSE},
                                   {"authority", authority != FALSE},
                                   {"allowed_origins", allowed}});
            }
            CoTaskMemFree(list);
        }
    }
    out["schemes"] = schemes;
    return out;
}

}  // namespace

}  // namespace orvel::standin

using namespace orvel::standin;

// Reports the same fixed version string as the environment, whatever folder is passed.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
    return copy_out(L"0.0.0.0 stand-in", version);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (handler == nullptr) return E_POINTER;
    // The transcript is opened, and truncated, on the first call only. It then stays open, so
    // later calls add to the same file.
    if (transcript == nullptr) {
        if (const auto path = environment_value(L"ORVEL_STANDIN_TRANSCRIPT")) transcript = _wfopen(path->c_str(), L"wb");
    }
    // The calling thread becomes the one every later call must come from, and later_window is made
    // on it so that queued work runs there.
    window_thread = GetCurrentThreadId();
    if (!make_later_window()) return E_FAIL;
    note({{"event", "environment"},
          {"browser_folder", browser_folder != nullptr ? Json(narrow(browser_folder)) : Json()},
          {"user_data_folder", user_data_folder != nullptr ? Json(narrow(user_data_folder)) : Json()},
          {"options", describe_options(options)}});

    // One environment for the process, as the shell makes one.
    static auto* environment = new Ref<Environment>(Ref<Environment>::adopt(new Environment()));
    // The environment and the runner are function-level statics: they are made on the first call,
    // reused afterwards, and never deleted. The runner reads the script only once.
    static auto* runner = new Runner(*environment, read_script());
    (*environment)->controller->view->on_first_page = [] { runner->start(); };
    // The completion is delivered from the message loop with the shared environment; the shell's
    // first Navigate then starts the script through on_first_page.
    later([handler = retain(handler)] { handler->Invoke(S_OK, environment->get()); });
    return S_OK;
}

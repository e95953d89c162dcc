// Starting WebView2: COM on the calling thread and Microsoft's loader,
// checked to find a runtime, with the two entry points the window uses.
#pragma once

#include <windows.h>

#include <expected>
#include <string>

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace orvel::shell {

struct WebView2Entry {
    HMODULE module = nullptr;
    HRESULT(STDAPICALLTYPE* CreateCoreWebView2EnvironmentWithOptions)
    (PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) = nullptr;
    HRESULT(STDAPICALLTYPE* GetAvailableCoreWebView2BrowserVersionString)
    (PCWSTR browser_folder, LPWSTR* version) = nullptr;
};

// The error is the text that follows "failed to start orvel Setup: ".
std::expected<WebView2Entry, std::string> start_webview2();

}  // namespace orvel::shell

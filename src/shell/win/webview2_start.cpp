#include "shell/win/webview2_start.hpp"

#include <objbase.h>

#include <cstdio>
#include <span>

#include "platform/files.hpp"
#include "shell/win/private_library.hpp"
#include "shell/win/loader_resource.h"

namespace orvel::shell {

namespace {

std::string code_text(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// The loader the build put into this program; which file that is, the build
// chose (the SDK's for the program users get), and nothing at run time can
// change it.
std::span<const std::uint8_t> embedded_loader() {
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC found = FindResourceExW(self, RT_RCDATA, MAKEINTRESOURCEW(ORVEL_WEBVIEW2_LOADER_RESOURCE),
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (found == nullptr) return {};
    const HGLOBAL loaded = LoadResource(self, found);
    const void* data = loaded == nullptr ? nullptr : LockResource(loaded);
    if (data == nullptr) return {};
    return {static_cast<const std::uint8_t*>(data), SizeofResource(self, found)};
}

template <class Function>
bool resolve(HMODULE module, const char* name, Function*& out) {
    out = reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return out != nullptr;
}

}  // namespace

std::expected<WebView2Entry, std::string> start_webview2() {
    // The window and every WebView2 object live on this thread, which runs
    // the message loop: a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return std::unexpected("cannot start COM (" + code_text(com) + ")");

    const std::span<const std::uint8_t> loader = embedded_loader();
    if (loader.empty()) return std::unexpected(std::string("this program carries no WebView2 loader"));
    // A folder of its own beside the installer folder: the loader stays
    // loaded, and so in use, until the program ends, while the installer
    // folder's files come and go with each install.
    auto library = win::load_private_library(platform::user_temp_directory() / L"orvel-setup-webview2",
                                             "WebView2Loader.dll", loader);
    if (!library) return std::unexpected("cannot load the WebView2 loader: " + library.error());
    // Held until the program ends, so the loaded file keeps its name and bytes.
    static platform::HeldFile loader_file;
    loader_file = std::move(library->file);

    WebView2Entry entry;
    entry.module = library->module;
    if (!resolve(entry.module, "CreateCoreWebView2EnvironmentWithOptions",
                 entry.CreateCoreWebView2EnvironmentWithOptions) ||
        !resolve(entry.module, "GetAvailableCoreWebView2BrowserVersionString",
                 entry.GetAvailableCoreWebView2BrowserVersionString)) {
        return std::unexpected(std::string("the WebView2 loader lacks its entry points"));
    }

    // Asked before any environment is created: without a runtime the loader
    // answers here at once, where creating an environment may never call back.
    LPWSTR version = nullptr;
    const HRESULT found = entry.GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    const bool named = version != nullptr;
    if (named) CoTaskMemFree(version);
    if (found == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || (SUCCEEDED(found) && !named)) {
        return std::unexpected("the Microsoft Edge WebView2 Runtime is not installed (" + code_text(found) + ")");
    }
    if (FAILED(found)) {
        return std::unexpected("cannot find the Microsoft Edge WebView2 Runtime (" + code_text(found) + ")");
    }
    return entry;
}

}  // namespace orvel::shell

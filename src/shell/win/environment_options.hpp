// Our own WebView2 environment options object (the SDK's needs WRL, which
// mingw lacks): the web view's language and our page scheme's registration.
// Included by the one file that compiles WebView2.h.
#pragma once

#include <objbase.h>

#include <WebView2.h>

#include <string>
#include <vector>

#include "shell/win/co_text.hpp"
#include "shell/win/com_object.hpp"

namespace orvel::shell::win {

// One scheme the environment serves through our resource handler.
class SchemeRegistration final
    : public com::ComObject<com::Interface<ICoreWebView2CustomSchemeRegistration, IID_ICoreWebView2CustomSchemeRegistration>> {
public:
    // Holds one scheme's name, its allowed origins and two flags. The browser reads them through
    // the getters below, each of which hands out fresh copies for the caller to free.
    SchemeRegistration(std::wstring name, std::vector<std::wstring> allowed_origins)
        : name_(std::move(name)), allowed_origins_(std::move(allowed_origins)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy_out(name_, name); }
    // Both flags start as FALSE and are stored as given, with no check of the value.
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override { return read(secure_, value); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override { return write(secure_, value); }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override { return read(authority_, value); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override { return write(authority_, value); }
    // Returns an array from CoTaskMemAlloc whose strings are also from CoTaskMemAlloc, and the
    // caller frees both. With no origins, the count is 0 and the array is null.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr) return E_POINTER;
        *count = 0;
        *origins = nullptr;
        if (allowed_origins_.empty()) return S_OK;
        auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(allowed_origins_.size() * sizeof(LPWSTR)));
        if (list == nullptr) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < allowed_origins_.size(); ++i) {
            // If one copy fails, the strings already made and the array are freed, so a failed
            // call hands out nothing.
            if (FAILED(copy_out(allowed_origins_[i], &list[i]))) {
                for (std::size_t j = 0; j < i; ++j) CoTaskMemFree(list[j]);
                CoTaskMemFree(list);
                return E_OUTOFMEMORY;
            }
        }
        *count = static_cast<UINT32>(allowed_origins_.size());
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && origins == nullptr) return E_POINTER;
        // Copies each string into a wstring, so the caller keeps ownership of what it passed; a
        // count of 0 clears the list.
        allowed_origins_.assign(origins, origins + count);
        return S_OK;
    }

private:
    static HRESULT read(BOOL value, BOOL* out) {
        if (out == nullptr) return E_POINTER;
        *out = value;
        return S_OK;
    }
    static HRESULT write(BOOL& value, BOOL in) {
        value = in;
        return S_OK;
    }
    std::wstring name_;
    std::vector<std::wstring> allowed_origins_;
    BOOL secure_ = FALSE;
    BOOL authority_ = FALSE;
};

// The options passed when the environment is created. QueryInterface answers both the base options
// interface and the fourth one with this same object, and the fourth carries the scheme
// registrations.
class EnvironmentOptions final
    : public com::ComObject<com::Interface<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions>,
                            com::Interface<ICoreWebView2EnvironmentOptions4, IID_ICoreWebView2EnvironmentOptions4>> {
public:
    // The runtime release the pinned SDK was made for: the loader looks for
    // a runtime at least this compatible.
    static constexpr wchar_t target_version[] = L"144.0.3719.77";

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_out(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return assign(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return assign(language_, value); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy_out(version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return assign(version_, value);
    }
    // Single sign-on is fixed off: the getter always reports FALSE, and the setter accepts only
    // FALSE.
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        // The page signs in to nothing.
        return allow ? E_INVALIDARG : S_OK;
    }

    // Hands the caller its own reference to each registration, AddRef'd here, inside an array the
    // caller frees with CoTaskMemFree.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (count == nullptr || registrations == nullptr) return E_POINTER;
        *count = 0;
        *registrations = nullptr;
        if (schemes_.empty()) return S_OK;
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (list == nullptr) return E_OUTOFMEMORY;
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        if (count > 0 && registrations == nullptr) return E_POINTER;
        // The new list is built aside and moved in at the end, so earlier registrations are
        // released only once every new one is held.
        std::vector<com::Ref<ICoreWebView2CustomSchemeRegistration>> schemes;
        for (UINT32 i = 0; i < count; ++i) {
            // AddRef followed by adopt gives the list a reference of its own, since the caller
            // keeps the reference it passed.
            registrations[i]->AddRef();
            schemes.push_back(com::Ref<ICoreWebView2CustomSchemeRegistration>::adopt(registrations[i]));
        }
        schemes_ = std::move(schemes);
        return S_OK;
    }

private:
    // A null string is stored as empty text.
    static HRESULT assign(std::wstring& field, LPCWSTR value) {
        field = value != nullptr ? value : L"";
        return S_OK;
    }
    std::wstring arguments_;
    std::wstring language_;
    // Starts at target_version, so the loader gets that value even when nothing calls the setter.
    std::wstring version_ = target_version;
    std::vector<com::Ref<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace orvel::shell::win

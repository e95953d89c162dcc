// Text handed across COM as WebView2 does: the callee allocates it with
// CoTaskMemAlloc, the caller frees it with CoTaskMemFree.
#pragma once

#include <objbase.h>

#include <algorithm>
#include <string>

#include "shell/win/wide_text.hpp"

namespace orvel::shell::win {

// Hands out a copy of `text`.
inline HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*out == nullptr) return E_OUTOFMEMORY;
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
}

// Takes text handed out (null gives ""), as UTF-8, and frees it.
inline std::string take_text(LPWSTR text) {
    std::string value = text != nullptr ? narrow(text) : std::string();
    CoTaskMemFree(text);
    return value;
}

}  // namespace orvel::shell::win

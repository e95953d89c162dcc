// Pieces shared by the Windows implementations of the platform layer: text
// conversion at the API boundary, the system's error texts, an owned handle,
// and the two halves of starting a program (its command line and where a bare
// program name is looked up). Only the *_win.cpp files include this.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <climits>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel::platform::win {

// UTF-8 to UTF-16; none when `text` is not valid UTF-8, so that a name is
// never silently turned into a different one.
inline std::optional<std::wstring> to_wide(std::string_view text) {
    if (text.empty()) return std::wstring{};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), units);
    return wide;
}

namespace detail {
inline std::optional<std::string> utf16_to_utf8(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string{};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::nullopt;
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), size, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}
}  // namespace detail

// UTF-16 to UTF-8; none when `text` holds a lone surrogate.
inline std::optional<std::string> to_utf8(std::wstring_view text) {
    return detail::utf16_to_utf8(text, WC_ERR_INVALID_CHARS);
}

// UTF-16 to UTF-8 with every lone surrogate turned into U+FFFD.
inline std::string to_utf8_lossy(std::wstring_view text) {
    return detail::utf16_to_utf8(text, 0).value_or(std::string{});
}

// The system's own description of `code`, as UTF-8, without the line end and
// final stop that the message table puts after it. Some messages name the
// file they are about as "%1" (a program that is no program): `subject`, when
// given, takes its place.
inline std::string system_error_text(DWORD code, std::string_view subject = {}) {
    wchar_t* buffer = nullptr;
    const DWORD units = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (units > 0 && buffer != nullptr) text = to_utf8_lossy(std::wstring_view(buffer, units));
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) return "system error " + std::to_string(code);
    if (!subject.empty()) {
        for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + subject.size())) {
            text.replace(at, 2, subject);
        }
    }
    return text;
}

inline std::string last_error_text(std::string_view subject = {}) {
    return system_error_text(GetLastError(), subject);
}

// A kernel handle closed when it goes.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset() {
        if (valid()) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quote_argument(std::wstring_view argument);

// The command line for `program` (always quoted) followed by `args`, each
// quoted only where it needs it.
std::wstring command_line(std::wstring_view program, std::span<const std::wstring> args);

struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
};

// Starts `program` (a full path) with `line` as its command line. The child
// inherits the environment, the current directory and this process's valid
// standard handles (an inheritable copy of one that is not inheritable), and
// no other handle; no window or creation options are set.
std::expected<StartedProcess, std::string> start_process(const std::wstring& program, std::wstring line);

// The length of the part of `path` that names its volume or share, with the
// separator after it: "C:\" in "C:\Temp", "\\server\share\" in a UNC path,
// "\\?\C:\" and "\\?\UNC\server\share\" in their long forms; 0 for a
// relative path. Folders below it are created one at a time; the volume or
// share itself never is.
std::size_t volume_root_length(std::wstring_view path);

// What decides whether a folder may be a private folder.
struct FolderFacts {
    DWORD path_attributes = 0;    // of its path, as GetFileAttributesW gives them
    DWORD handle_attributes = 0;  // of the handle opened without following a reparse point
    DWORD reparse_tag = 0;        // of that handle
    bool owner_is_user = false;   // its owner is this process's user
    bool owner_is_administrators = false;
    bool administrators_enabled = false;  // this process runs elevated
};

// Why the folder is refused ("reparse point", "not a directory", "owned by
// another user"); none when it is fit. A reparse point seen either way counts:
// Wine opens what a link names even when told not to, and only the path
// attributes show the link there. The Administrators group owns what an
// elevated process creates, and only an elevated process may accept that.
std::optional<std::string> folder_refusal(const FolderFacts& facts);

// The desktop's opener: explorer.exe in the Windows folder, and never one
// found anywhere else. The program runs elevated, often from a Downloads
// folder that other programs write to, so an explorer.exe beside it, in the
// current folder or on PATH would run with its rights. The shared Windows
// folder is asked for, not a per-user one that a terminal server can give a
// program that is not marked as aware of it.
std::optional<std::filesystem::path> desktop_opener();

// Starts `opener` with `target` as its one argument, without waiting for it.
std::expected<void, std::string> start_opener(const std::filesystem::path& opener, std::string_view target);

}  // namespace orvel::platform::win

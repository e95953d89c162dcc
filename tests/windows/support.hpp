// Helpers for the Windows tests: registry fixtures, scratch folders, the
// helper programs built next to the tests, and file contents.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::test {

inline constexpr std::wstring_view uninstall_path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One place of the registry as the tests write to it.
struct RegistrySpot {
    HKEY root;
    REGSAM view;  // KEY_WOW64_64KEY, KEY_WOW64_32KEY or 0
};
inline const RegistrySpot hklm_64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY};
inline const RegistrySpot hklm_32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY};
inline const RegistrySpot hkcu{HKEY_CURRENT_USER, 0};

// A key created for one test and deleted, with everything under it, when the
// object goes.
class ScratchKey {
public:
    ScratchKey(RegistrySpot spot, std::wstring parent, std::wstring name);
    ScratchKey(ScratchKey&&) = delete;
    ~ScratchKey();

    HKEY get() const { return key_; }
    const std::wstring& name() const { return name_; }

    // Stores `data` exactly as given. RegSetValueExW ends a string value with
    // a NUL when the caller's buffer has one right after the data, so the
    // bytes are copied into a buffer that has a non-NUL byte there.
    void set(std::wstring_view value, DWORD type, const std::vector<std::uint8_t>& data) const;
    void set_text(std::wstring_view value, std::wstring_view text) const;  // REG_SZ with its terminator

private:
    RegistrySpot spot_;
    std::wstring parent_;
    std::wstring name_;
    HKEY key_ = nullptr;
};

// A name no other test process uses at the same time: `stem` with this
// process's id and a counter.
std::wstring unique_name(std::wstring_view stem);
std::string narrow(std::wstring_view text);  // ASCII or UTF-8 for messages
std::vector<std::uint8_t> utf16_bytes(std::u16string_view units);

// A folder under the temporary directory, removed with its content at the end.
class ScratchFolder {
public:
    ScratchFolder();
    ScratchFolder(ScratchFolder&&) = delete;
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::filesystem::path own_folder();
// The GUI-subsystem helper program built with the program's resources.
std::filesystem::path child_program();

std::optional<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// The arguments that the helper program recorded into `path` (one per entry,
// the program name left out), waiting up to `wait_ms` for the file.
std::optional<std::vector<std::string>> recorded_arguments(const std::filesystem::path& path, int wait_ms = 0);

// An event, not set, that every program started with bInheritHandles TRUE
// would receive: a stand-in for a socket or a library's file.
HANDLE inheritable_event();
// A file opened for a helper's standard handle; `inheritable` marks the
// handle for inheritance.
HANDLE open_file(const std::filesystem::path& path, DWORD access, DWORD disposition, bool inheritable);
bool is_inheritable(HANDLE handle);
// The line the helper writes to its standard output ("out") or error ("err")
// when ORVEL_CHILD_EVENT is set: what it read from its standard input, and
// whether the event value worked.
std::string probe_line(std::string_view stream, std::string_view input, bool event_set);

// `link` made a symbolic link to `target` (a folder or a file), the kind a
// program of the user could put in place, and removed when the object goes,
// before the scratch folder that holds it (removing a folder that holds a
// link to a folder can follow it for ever). Under Wine, whose
// CreateSymbolicLinkW reports success and makes nothing, and whose removal
// follows the link, it is a link of the Unix file system, made and removed
// by the Unix programs.
class ScopedLink {
public:
    ScopedLink(const std::filesystem::path& target, std::filesystem::path link);
    ScopedLink(ScopedLink&&) = delete;
    ~ScopedLink();
    bool made() const { return made_; }

private:
    std::filesystem::path link_;
    bool folder_ = false;
    bool made_ = false;
};

// Sets an environment variable for this process and the programs it starts,
// and puts back its old value when the object goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::wstring name, const std::optional<std::wstring>& value);
    ScopedEnvironment(ScopedEnvironment&&) = delete;
    ~ScopedEnvironment();

private:
    std::wstring name_;
    std::optional<std::wstring> old_;
};

// Replaces one standard handle of this process and restores it when the object goes.
class ScopedStdHandle {
public:
    ScopedStdHandle(DWORD which, HANDLE replacement);
    ScopedStdHandle(ScopedStdHandle&&) = delete;
    ~ScopedStdHandle();

private:
    DWORD which_;
    HANDLE old_;
};

}  // namespace orvel::test

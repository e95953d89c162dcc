/*
 * Implements the Windows tests' helpers. Most of them are objects that create something in their
 * constructor and undo it in their destructor: a registry key, a temporary folder, an environment
 * variable, a standard handle or a symbolic link. The rest are file and text conversions shared by
 * the tests and their helper programs. Folder and key names come from unique_name, so parallel
 * test processes do not collide. ScopedLink chooses at run time between the Windows link call and
 * the Unix ln and rm programs. It detects Wine through a kernel32 export, and under Wine it polls
 * the file system because the Unix process gives it nothing to wait on.
 */
#include "support.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvel::test {

ScratchKey::ScratchKey(RegistrySpot spot, std::wstring parent, std::wstring name)
    : spot_(spot), parent_(std::move(parent)), name_(std::move(name)) {
    const std::wstring path = parent_ + L"\\" + name_;
    const LSTATUS status = RegCreateKeyExW(spot_.root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | spot_.view,
                                           nullptr, &key_, nullptr);
    // Throwing here means the destructor never runs for a key that was never opened.
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot create test key " + narrow(path));
}

// Closes the handle first, then deletes the key by name through its parent, so values and subkeys
// the test added are removed too. If the parent cannot be opened, the key is left in place without
// any report.
ScratchKey::~ScratchKey() {
    RegCloseKey(key_);
    HKEY parent = nullptr;
    if (RegOpenKeyExW(spot_.root, parent_.c_str(), 0, KEY_ALL_ACCESS | spot_.view, &parent) == ERROR_SUCCESS) {
        RegDeleteTreeW(parent, name_.c_str());
        RegCloseKey(parent);
    }
}

void ScratchKey::set(std::wstring_view value, DWORD type, const std::vector<std::uint8_t>& data) const {
    std::vector<std::uint8_t> buffer = data;
    // The four extra bytes lie past the length passed below, so they are never stored; they only
    // keep a NUL from following the data in memory. For text "ab" with no terminator (4 bytes),
    // the buffer holds 8 bytes and 4 are written.
    buffer.insert(buffer.end(), {'x', 'x', 'x', 'x'});
    const std::wstring name(value);
    const LSTATUS status =
        RegSetValueExW(key_, name.c_str(), 0, type, buffer.data(), static_cast<DWORD>(data.size()));
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot set test value " + narrow(name));
}

void ScratchKey::set_text(std::wstring_view value, std::wstring_view text) const {
    // The terminator is added as a unit of its own so that the stored REG_SZ ends with two zero
    // bytes. set() stores only what it is given, so without it the value would be unterminated.
    std::u16string units(text.begin(), text.end());
    units.push_back(u'\0');
    set(value, REG_SZ, utf16_bytes(units));
}

std::wstring unique_name(std::wstring_view stem) {
    // The counter is shared by all threads and the first name gets 1. For example, the second call
    // with stem "k" in process 4242 gives "k 4242-2".
    static std::atomic<unsigned> counter{0};
    return std::wstring(stem) + L" " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

std::string narrow(std::wstring_view text) {
    // Empty input returns an empty string without calling the API. Otherwise two passes are made:
    // the first, given no buffer, returns the byte count, and the second fills a string of exactly
    // that size.
    if (text.empty()) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}

// Little-endian order: each unit gives its low byte, then its high byte, so u"A" becomes {0x41,
// 0x00}, the layout the registry stores for wide text.
std::vector<std::uint8_t> utf16_bytes(std::u16string_view units) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

ScratchFolder::ScratchFolder() {
    // The process id and counter in the name keep two scratch folders apart, whether in one run or
    // in parallel runs. create_directories throws if the folder cannot be made.
    path_ = std::filesystem::temp_directory_path() / unique_name(L"orvel-win-test");
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // Errors are swallowed because the destructor must not throw; whatever cannot be removed stays
    // behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path own_folder() {
    // Passing nullptr to GetModuleFileNameW asks for the running executable. The buffer has room
    // for the longest wide path and is cut to the length the call returns before the file name is
    // stripped.
    std::wstring buffer(32768, L'\0');
    const DWORD units = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(units);
    return std::filesystem::path(buffer).parent_path();
}

std::filesystem::path child_program() { return own_folder() / L"orvel-child.exe"; }

std::optional<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives none, while an empty file gives an empty vector, so
    // callers can tell the two apart.
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::filesystem::path& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = read_bytes(path);
    // Unlike read_bytes, a missing file and an empty one both give an empty string here.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string{};
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    // Creates the file or truncates it; a failed open or write is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::vector<std::string>> recorded_arguments(const std::filesystem::path& path, int wait_ms) {
    // The helper writes a temporary name and renames it when done, so a file
    // that exists is complete.
    for (int waited = 0; !std::filesystem::exists(path); waited += 20) {
        // Polls every 20 ms. With the default wait_ms of 0, the file is checked once and none is
        // returned at once if it is absent.
        if (waited >= wait_ms) return std::nullopt;
        Sleep(20);
    }
    const std::string text = read_text(path);
    std::vector<std::string> args;
    std::size_t start = 0;
    // Each argument is ended by one NUL: "a\0b\0" gives {"a","b"}. Bytes after the last NUL are
    // dropped, and an empty file gives an empty list rather than none.
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) break;
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

HANDLE inheritable_event() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Manual-reset, initially unset and unnamed, so each call makes a new event whose handle child
    // processes can inherit.
    return CreateEventW(&inherit, TRUE, FALSE, nullptr);
}

HANDLE open_file(const std::filesystem::path& path, DWORD access, DWORD disposition, bool inheritable) {
    SECURITY_ATTRIBUTES security{sizeof security, nullptr, inheritable ? TRUE : FALSE};
    // The sharing flags let the test and a helper hold the file open at the same time, and let it
    // be deleted while open. The disposition is passed through unchanged.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &security,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool is_inheritable(HANDLE handle) {
    DWORD flags = 0;
    // False both when the flag is clear and when GetHandleInformation fails, for example on an
    // invalid handle.
    return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

std::string probe_line(std::string_view stream, std::string_view input, bool event_set) {
    // Gives the exact line expected from the helper, so a test can compare it with what was
    // written. For example, ("out", "abc", true) gives "out in=abc event=set\n".
    return std::string(stream) + " in=" + std::string(input) + (event_set ? " event=set\n" : " event=unusable\n");
}

namespace {

// The C run time keeps its own copy of the environment, which getenv reads:
// both are changed, so that code in this process sees the value too. (The run
// time's copy cannot hold an empty value; the system's can.)
void set_variable(const std::wstring& name, const std::optional<std::wstring>& value) {
    // Given an empty value, _wputenv_s removes the variable from the run time's copy; this is how
    // none is mirrored there.
    _wputenv_s(name.c_str(), value ? value->c_str() : L"");
    // nullptr deletes the variable from the process environment, which is the copy that started
    // programs inherit.
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(std::wstring name, const std::optional<std::wstring>& value)
    : name_(std::move(name)) {
    std::wstring buffer(32768, L'\0');
    const DWORD units = GetEnvironmentVariableW(name_.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // Only a value that fit in the buffer is saved. A variable that is missing, or set but empty,
    // makes the call return 0, leaving old_ empty, so the destructor removes the variable instead
    // of setting it.
    if (units > 0 && units < buffer.size()) old_ = buffer.substr(0, units);
    set_variable(name_, value);
}

// Restores the value read in the constructor, or removes the variable if none was saved.
ScopedEnvironment::~ScopedEnvironment() { set_variable(name_, old_); }

// The old handle is read in the initializer list, before SetStdHandle replaces it. Neither handle
// is closed, so the caller still owns the replacement.
ScopedStdHandle::ScopedStdHandle(DWORD which, HANDLE replacement) : which_(which), old_(GetStdHandle(which)) {
    SetStdHandle(which_, replacement);
}

ScopedStdHandle::~ScopedStdHandle() { SetStdHandle(which_, old_); }

namespace {

using UnixName = char*(CDECL*)(LPCWSTR);

// Wine's own function for the Unix path of a file; none on Windows.
UnixName wine_unix_name() {
    // The cast goes through void* to turn the FARPROC into the function type. A null result is
    // what tells ScopedLink that it is not running under Wine.
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Quotes the path so that spaces survive the command line built for ln or rm. Each byte is widened
// to one unit.
std::wstring quoted_unix_path(UnixName unix_name, const std::filesystem::path& path) {
    char* name = unix_name(path.c_str());
    const std::string text = name != nullptr ? name : "";
    // The returned string is released with HeapFree on the process heap once copied; a null result
    // gives a pair of empty quotes.
    if (name != nullptr) HeapFree(GetProcessHeap(), 0, name);
    return L"\"" + std::wstring(text.begin(), text.end()) + L"\"";  // the tests' folders have ASCII names
}

// Starts a Unix program under Wine, which starts one given by its path but
// hands back no process to wait for: the caller waits for its effect.
bool start_unix(const wchar_t* program, std::wstring line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handles are inherited, and the default environment and current folder are used. The
    // program is given by full path, so no search takes place.
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    // Both handles are closed at once, because the caller watches for the result in the file
    // system rather than through the process.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

// Whether the folder lists `path` (a link is listed even when it points nowhere).
bool listed(const std::filesystem::path& path) {
    WIN32_FIND_DATAW data;
    // FindFirstFileW reports the directory entry itself, which is how a link whose target is gone
    // can still count as present.
    const HANDLE found = FindFirstFileW(path.c_str(), &data);
    if (found == INVALID_HANDLE_VALUE) return false;
    FindClose(found);
    return true;
}

template <class Done>
bool wait_for(Done done) {
    // Polls every 10 ms for up to 60 000 ms, which is 6000 checks. Returns false if done() is
    // still false after the last one.
    for (int waited = 0; waited < 60'000; waited += 10) {
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

}  // namespace

ScopedLink::ScopedLink(const std::filesystem::path& target, std::filesystem::path link)
    : link_(std::move(link)), folder_(std::filesystem::is_directory(target)) {
    // Under Wine, made_ is true only if ln started and the link then appeared within the wait; -s
    // makes it symbolic and -f replaces an existing entry.
    const UnixName unix_name = wine_unix_name();
    if (unix_name == nullptr) {
        // Outside Wine, the Windows call makes the link directly, and made_ is its result.
        made_ = CreateSymbolicLinkW(link_.c_str(), target.c_str(), folder_ ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) != FALSE;
        return;
    }
    // -n: a link left by an earlier run is replaced, never followed.
    made_ = start_unix(L"Z:\\bin\\ln", L"Z:\\bin\\ln -sfn " + quoted_unix_path(unix_name, target) + L" " +
                                            quoted_unix_path(unix_name, link_)) &&
            wait_for([&] { return GetFileAttributesW(link_.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

ScopedLink::~ScopedLink() {
    // Nothing is removed when the link was never made, so a failure here cannot delete a file or
    // folder that already sat at link_.
    if (!made_) return;
    const UnixName unix_name = wine_unix_name();
    if (unix_name == nullptr) {
        // The removal call must match the kind of link that was created: a directory link is
        // removed as a directory, a file link as a file.
        if (folder_) {
            RemoveDirectoryW(link_.c_str());
        } else {
            DeleteFileW(link_.c_str());
        }
        return;
    }
    // Wine's own removal would remove what the link points to.
    if (start_unix(L"Z:\\bin\\rm", L"Z:\\bin\\rm -f " + quoted_unix_path(unix_name, link_))) {
        // Waits until the entry is gone, so the scratch folder holding it is not removed while the
        // link still exists.
        wait_for([&] { return !listed(link_); });
    }
}

}  // namespace orvel::test

#include "platform/console.hpp"

#include <algorithm>
#include <mutex>

#include "platform/detail_win.hpp"

#include <shellapi.h>  // after windows.h, which it needs

namespace orvel::platform {
namespace {

// The program is a GUI program and never attaches to or allocates a console:
// a standard handle exists only when the starter gave one (a file or a pipe).
// Without one, or with one the system calls invalid, the bytes count as
// written. WriteFile and not WriteConsoleW, which fails on a redirected
// handle; the bytes go out as the UTF-8 they are.
void write_all(DWORD which, std::string_view bytes) {
    const HANDLE out = GetStdHandle(which);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
        DWORD written = 0;
        if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace

// Windows hands out standard handles, not the lowest free number, so a file
// opened later can never take a missing stream's place.
void reserve_standard_streams() {}

void write_standard_output(std::string_view bytes) {
    static std::mutex lock;
    const std::lock_guard guard(lock);
    write_all(STD_OUTPUT_HANDLE, bytes);
}

void write_standard_error(std::string_view bytes) { write_all(STD_ERROR_HANDLE, bytes); }

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
    // The C run time's argv is in the ANSI code page; the command line itself
    // is UTF-16 and split here by the system's own rules.
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    args.reserve(static_cast<std::size_t>(count));
    // A lone surrogate cannot be UTF-8: it becomes U+FFFD, and an id or path
    // holding it then fails as any unknown id or unopenable file does.
    for (int i = 0; i < count; ++i) args.push_back(win::to_utf8_lossy(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace orvel::platform

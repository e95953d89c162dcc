#include <algorithm>
#include <string>
#include <vector>

#include "platform/detail_win.hpp"
#include "platform/process.hpp"

namespace orvel::platform {
namespace win {
namespace {

// Calls `get(buffer, size)`, which answers the units it wrote or, when the
// buffer is too small, at least the size it needs; grows until it fits.
template <typename Get>
std::wstring grow_read(Get get) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD units = get(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (units == 0) return {};
        if (units < buffer.size()) {
            buffer.resize(units);
            return buffer;
        }
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, units + 1));
    }
}

std::filesystem::path own_folder() {
    // A truncated name fills the buffer exactly, which asks for a larger one.
    const std::wstring module =
        grow_read([](wchar_t* buffer, DWORD size) { return GetModuleFileNameW(nullptr, buffer, size); });
    if (module.empty()) return {};
    return std::filesystem::path(module).parent_path();
}

std::vector<std::filesystem::path> path_folders() {
    const std::wstring value = grow_read(
        [](wchar_t* buffer, DWORD size) { return GetEnvironmentVariableW(L"PATH", buffer, size); });
    std::vector<std::filesystem::path> folders;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(L';', start), value.size());
        std::wstring entry = value.substr(start, end - start);
        start = end + 1;
        // An entry may be written in quotes to hold a ";".
        std::erase(entry, L'"');
        if (entry.empty()) continue;
        std::filesystem::path folder(entry);
        if (folder.is_absolute()) folders.push_back(std::move(folder));
    }
    return folders;
}

bool is_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_program_to_start(std::wstring_view name) {
    std::vector<std::filesystem::path> folders;
    if (std::filesystem::path folder = own_folder(); !folder.empty()) folders.push_back(std::move(folder));
    const std::wstring system = grow_read(GetSystemDirectoryW);
    if (!system.empty()) folders.emplace_back(system);
    const std::wstring windows = grow_read(GetWindowsDirectoryW);
    if (!windows.empty()) folders.emplace_back(windows);
    for (std::filesystem::path& folder : path_folders()) folders.push_back(std::move(folder));

    for (const std::filesystem::path& folder : folders) {
        std::filesystem::path candidate = folder / name;
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace win

std::expected<void, std::string> open_with_desktop(std::string_view target) {
    const std::optional<std::wstring> argument = win::to_wide(target);
    if (!argument) return std::unexpected("target is not valid utf-8");
    const std::optional<std::filesystem::path> explorer = win::find_program_to_start(L"explorer.exe");
    if (!explorer) return std::unexpected(win::system_error_text(ERROR_FILE_NOT_FOUND));

    const std::wstring args[] = {*argument};
    std::expected<win::StartedProcess, std::string> started =
        win::start_process(explorer->native(), win::command_line(explorer->native(), args));
    if (!started) return std::unexpected(std::move(started.error()));
    // Never waited for: its handles go at once and its exit is never looked at.
    return {};
}

}  // namespace orvel::platform

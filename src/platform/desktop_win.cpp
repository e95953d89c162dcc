#include <algorithm>
#include <string>

#include "platform/detail_win.hpp"
#include "platform/process.hpp"

namespace orvel::platform {
namespace win {

std::optional<std::filesystem::path> desktop_opener() {
    // The size asked for when the buffer is too small counts the final null.
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT units = GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
        if (units == 0) return std::nullopt;
        if (units < folder.size()) {
            folder.resize(units);
            return std::filesystem::path(folder) / L"explorer.exe";
        }
        folder.resize(std::max<std::size_t>(folder.size() * 2, units + 1));
    }
}

std::expected<void, std::string> start_opener(const std::filesystem::path& opener, std::string_view target) {
    const std::optional<std::wstring> argument = to_wide(target);
    if (!argument) return std::unexpected("target is not valid utf-8");
    const std::wstring args[] = {*argument};
    std::expected<StartedProcess, std::string> started =
        start_process(opener.native(), command_line(opener.native(), args));
    if (!started) return std::unexpected(std::move(started.error()));
    // Never waited for: its handles go at once and its exit is never looked at.
    return {};
}

}  // namespace win

std::expected<void, std::string> open_with_desktop(std::string_view target) {
    const std::optional<std::filesystem::path> explorer = win::desktop_opener();
    if (!explorer) return std::unexpected(win::system_error_text(GetLastError()));
    return win::start_opener(*explorer, target);
}

}  // namespace orvel::platform

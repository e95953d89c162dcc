#include "shell/win/private_library.hpp"

#include "platform/detail_win.hpp"

namespace orvel::shell::win {

std::expected<PrivateLibrary, std::string> load_private_library(const std::filesystem::path& folder,
                                                                std::string_view name,
                                                                std::span<const std::uint8_t> bytes) {
    auto opened = platform::open_private_folder(folder);
    if (!opened) return std::unexpected(opened.error());
    auto held = platform::hold_private_file(*opened, name, bytes);
    if (!held) held = platform::write_private_file(*opened, name, bytes, platform::FileUse::program);
    if (!held) return std::unexpected(held.error());

    // The full path of the file just checked, which is held (and its folder
    // with it) so that the path still names it. No search of the program's
    // folder, the current folder or PATH, for the library or for what it
    // loads itself.
    HMODULE module = LoadLibraryExW(held->path().c_str(), nullptr,
                                    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::unexpected(platform::win::last_error_text(name));
    return PrivateLibrary{module, std::move(*held)};
}

}  // namespace orvel::shell::win

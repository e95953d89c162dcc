// A library the program carries inside itself, loaded from a private folder:
// written there (or an earlier run's copy taken), held so that no one can
// change it, checked byte for byte and loaded by its full path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace orvel::shell::win {

struct PrivateLibrary {
    HMODULE module = nullptr;
    platform::HeldFile file;  // held while the library is in use
};

// Opens `folder` as a private folder (as the installer's is), puts `bytes`
// there as `name` and loads that file. Its own dependencies come only from
// its folder and the system folder. Another run that has loaded the same file
// keeps it from being written again, so a file that already holds exactly
// `bytes` is taken as it is.
std::expected<PrivateLibrary, std::string> load_private_library(const std::filesystem::path& folder,
                                                                std::string_view name,
                                                                std::span<const std::uint8_t> bytes);

}  // namespace orvel::shell::win

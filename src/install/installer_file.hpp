// The verified installer on disk and its silent run.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace orvel {

// The local file name for a manifest's `file`: its last segment with only safe
// characters kept, or "setup.exe".
std::string installer_file_name(std::string_view file);

struct SavedInstaller {
    std::filesystem::path path;
    platform::HeldFile held;  // keeps the file unchanged until it has run
};

// Writes the bytes to the program's folder under the user's temporary directory.
std::expected<SavedInstaller, std::string> save_installer(std::span<const std::uint8_t> bytes,
                                                          std::string_view file);

// Runs the installer with `args` and waits for it; its exit code.
std::expected<std::int32_t, std::string> run_installer_wait(const std::filesystem::path& path,
                                                            std::span<const std::string> args);

}  // namespace orvel

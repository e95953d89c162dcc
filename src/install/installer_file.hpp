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

// Writes the bytes to the program's private folder under the user's
// temporary directory and gives the file held, unchanged until it has run:
// its path() is the folder joined with the name; remove() it once it has run.
std::expected<platform::HeldFile, std::string> save_installer(std::span<const std::uint8_t> bytes,
                                                              std::string_view file);

// Runs the saved installer with `args` and waits for it; its exit code.
std::expected<std::int32_t, std::string> run_installer_wait(const platform::HeldFile& installer,
                                                            std::span<const std::string> args);

}  // namespace orvel

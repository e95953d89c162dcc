// Starting other programs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.hpp"

namespace orvel::platform {

// Starts `program` with `args` (each its own argument), inheriting the standard
// handles, environment, working directory and rights, and waits without a
// limit. The exit code as a signed 32-bit number, or the system's text when the
// program cannot be started or waited for, or has no exit code.
std::expected<std::int32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      std::span<const std::string> args);

// The same for a program written with write_private_file, started as the very
// file that was written: on Linux from its held descriptor (the program is
// told its path as its name and keeps a read-only descriptor 3 of itself),
// on Windows from its path, which its held file and folder keep bound to it.
std::expected<std::int32_t, std::string> run_and_wait(const HeldFile& program, std::span<const std::string> args);

// Hands `target` (an executable path or a URL) to the desktop's opener as its
// one argument without waiting: `explorer.exe` on Windows, `xdg-open` elsewhere,
// found by the platform's search order (never the current directory).
std::expected<void, std::string> open_with_desktop(std::string_view target);

}  // namespace orvel::platform

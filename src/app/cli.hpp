// The command-line install mode: --install a,b [--log file].
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "install/install_flow.hpp"
#include "platform/files.hpp"

namespace orvel {

// The value after the first "--install", when command-line mode is asked for.
std::optional<std::string> install_mode_value(std::span<const std::string> args);
// The path after the first "--log", if any.
std::optional<std::string> log_path_value(std::span<const std::string> args);

std::vector<std::string> parse_install_ids(std::string_view value);

struct LogSink {
    std::mutex lock;
    std::optional<platform::LineFile> file;
};

void print_event(LogSink& log, InstallEvent event);
std::uint64_t block_on_install(std::vector<std::string> ids, const EventSink& sink);

// Runs the whole mode; the process exit code.
int run_command_line(std::span<const std::string> args);

}  // namespace orvel

#include "app/cli.hpp"

namespace orvel {

std::uint64_t block_on_install(std::vector<std::string> ids, const EventSink& sink) {
    // The flow is synchronous: it runs here, on the calling (main) thread, and
    // blocks in the installer wait itself.
    return run_install(std::move(ids), sink);
}

int run_command_line(std::span<const std::string> args) {
    std::vector<std::string> ids = parse_install_ids(install_mode_value(args).value_or(std::string{}));

    LogSink log;
    // Opened before the flow starts, so an existing file is emptied even when no
    // line follows; a file that cannot be opened is silently no log.
    if (const std::optional<std::string> path = log_path_value(args)) {
        log.file = platform::create_line_file(*path);
    }

    const EventSink sink = [&log](InstallEvent event) { print_event(log, std::move(event)); };
    const std::uint64_t failed = block_on_install(std::move(ids), sink);

    log.file.reset();
    return failed == 0 ? 0 : 1;
}

}  // namespace orvel

#include <optional>
#include <string>
#include <type_traits>

#include "app/cli.hpp"
#include "platform/console.hpp"

namespace orvel {
namespace {

// The line for an event, without its line end; progress has none.
std::optional<std::string> event_line(const InstallEvent& event) {
    return std::visit(
        [](const auto& e) -> std::optional<std::string> {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, ProgressEvent>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<Event, VerifyingEvent>) {
                return e.id + ": verifying";
            } else if constexpr (std::is_same_v<Event, InstallingEvent>) {
                return e.id + ": installing";
            } else if constexpr (std::is_same_v<Event, DoneEvent>) {
                return e.id + ": installed " + e.version;
            } else {
                return e.id + ": FAILED " + e.message;
            }
        },
        event);
}

}  // namespace

void print_event(LogSink& log, InstallEvent event) {
    std::optional<std::string> line = event_line(event);
    if (!line) return;
    line->push_back('\n');
    // Standard output takes its own lock inside; the log's lock is taken only
    // after that one has been released, so the two are never held together.
    platform::write_standard_output(*line);
    const std::lock_guard guard(log.lock);
    if (log.file) log.file->write(*line);
}

}  // namespace orvel

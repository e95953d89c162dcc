/*
 * Builds the window's application context on the shell's set-up thread and writes the
 * start-failure message.
 */
#include <optional>
#include <utility>

#include "app/app_context.hpp"
#include "app/windowed.hpp"
#include "platform/console.hpp"
#include "shell/setup_thread.hpp"

namespace orvel {

std::expected<AppContext, std::string> build_window_context() {
    std::optional<AppContext> context;
    // The context is filled inside the set-up thread's task. A failure from run_on_setup_thread is
    // returned unchanged; on success the filled context is moved out.
    auto built = shell::run_on_setup_thread(
        [&context, assets = embedded_page_assets()]() mutable { context = generated_context(std::move(assets)); });
    if (!built) {
        return std::unexpected(built.error());
    }
    return std::move(*context);
}

int failed_window_start(const std::string& why) {
    platform::write_standard_error("failed to start orvel Setup: " + why + "\n");
    return 1;
}

}  // namespace orvel

#include "app/windowed.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/app_context.hpp"
#include "install/commands.hpp"
#include "app/page_assets.hpp"
#include "platform/console.hpp"
#include "shell/gtk/setup_thread.hpp"
#include "shell/gtk/shell.hpp"

namespace orvel {

int run_windowed() {
    // The configuration is built on a thread with a large stack of its own,
    // while this thread waits; the window then runs on this thread.
    std::optional<AppContext> context;
    auto built = shell::run_on_setup_thread(
        [&context, assets = embedded_page_assets()]() mutable { context = generated_context(std::move(assets)); });
    if (!built) {
        platform::write_standard_error(built.error() + "\n");
        return 1;
    }
    const std::string error = shell::run_application(std::move(*context), &invoke_handler);
    platform::write_standard_error("failed to start orvel Setup: " + error + "\n");
    return 1;
}

}  // namespace orvel

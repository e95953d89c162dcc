// The windowed mode where the window is linked into the program itself.
#include "app/windowed.hpp"

#include <utility>

#include "install/commands.hpp"
#include "platform/console.hpp"
#include "shell/application.hpp"

namespace orvel {

int run_windowed() {
    auto context = build_window_context();
    if (!context) {
        // The set-up thread's own text, as it stands.
        platform::write_standard_error(context.error() + "\n");
        return 1;
    }
    return failed_window_start(shell::run_application(std::move(*context), &invoke_handler));
}

}  // namespace orvel

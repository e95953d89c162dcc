// The Windows backend's way into a window while it has only its start step:
// COM, the loader and the runtime check run as they will before the window,
// and a machine with a runtime then hears that the window is missing.
#include "shell/application.hpp"

#include "shell/win/webview2_start.hpp"

namespace orvel::shell {

std::string run_application(AppContext, CommandHandler) {
    const auto started = start_webview2();
    if (!started) return started.error();
    return "this build has no window";
}

}  // namespace orvel::shell

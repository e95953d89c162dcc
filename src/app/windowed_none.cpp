#include "app/windowed.hpp"

#include "platform/console.hpp"

namespace orvel {

// Builds without a window (the Windows cross-build without the WebView2 SDK)
// say so and stop.
int run_windowed() {
    platform::write_standard_error("failed to start orvel Setup: this build has no window\n");
    return 1;
}

}  // namespace orvel

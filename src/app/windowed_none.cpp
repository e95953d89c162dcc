#include "app/windowed.hpp"

#include "platform/console.hpp"

namespace orvel {

// Builds without a window (the Windows cross-build, for now) say so and stop.
int run_windowed() {
    platform::write_standard_error("failed to start orvel Setup: this build has no window\n");
    return 1;
}

}  // namespace orvel

#include "windowed.hpp"

#include "platform/console.hpp"

namespace orvel {

// The window is not built yet: say so and stop.
int run_windowed() {
    platform::write_standard_error("failed to start orvel Setup: this build has no window\n");
    return 1;
}

}  // namespace orvel

// The windowed mode: application context, shell and event loop.
#pragma once

namespace orvel {

// Runs the window until it closes; the process exit status. On a start failure
// it writes "failed to start orvel Setup: ..." to standard error and returns
// non-zero.
int run_windowed();

}  // namespace orvel

// The windowed mode: application context, shell and event loop.
#pragma once

#include <expected>
#include <string>

#include "shell/context.hpp"

namespace orvel {

// Runs the window until it closes; the process exit status. On a start failure
// it writes "failed to start orvel Setup: ..." to standard error and returns
// non-zero.
int run_windowed();

// The program's context for the window, built on the set-up thread with its
// large stack while the calling thread waits.
std::expected<AppContext, std::string> build_window_context();

// Writes "failed to start orvel Setup: {why}" to standard error; status 1.
int failed_window_start(const std::string& why);

}  // namespace orvel

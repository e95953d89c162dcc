// The program's way into a window of the shell. Every backend (gtk/, win/)
// implements it.
#pragma once

#include <string>

#include "shell/command.hpp"
#include "shell/context.hpp"

namespace orvel::shell {

// Builds the application from the program's records and dispatcher, opens
// the window and runs its event loop on the calling (main) thread. Ends the
// process with status 0 once the window has closed; returns only when
// start-up fails, with why (the text after "failed to start orvel Setup: ").
std::string run_application(AppContext context, CommandHandler handler);

}  // namespace orvel::shell

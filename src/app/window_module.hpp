// The windowed mode's window as a module of its own: the window's libraries
// (GTK, WebKit and the some 150 libraries they bring) cost most of the
// program's start-up and tens of MiB of memory, and the command-line mode
// needs none of them, so the program loads them only when it opens the
// window. The module holds the window and nothing of the install road: the
// program builds the context and hands it over with its command dispatcher.
// The two pass C++ objects to each other, so they must come from one build:
// each carries the build's identity, and the program compares the module's
// with its own before it calls in.
#pragma once

#include <string>

#include "shell/command.hpp"
#include "shell/context.hpp"

namespace orvel {

// What the program hands the window.
struct WindowModuleCall {
    AppContext context;
    shell::CommandHandler handler;
};

// The identity of this build, the same in the program and its module.
const char* window_build_identity();

}  // namespace orvel

extern "C" {
// The module's two entries. The identity first: only a module of the
// program's own build may be called with its objects.
const char* orvel_window_module_identity();
// Runs the window; ends the process with status 0 when it closes. Returns
// only on a start failure, with why in `failure`.
void orvel_window_module_run(orvel::WindowModuleCall* call, std::string* failure);
}

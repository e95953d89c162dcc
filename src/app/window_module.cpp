/*
 * Exports the window module's two C entries, which forward to the build identity and to the
 * shell's application run.
 */
#include "app/window_module.hpp"

#include <utility>

#include "shell/application.hpp"

extern "C" const char* orvel_window_module_identity() {
    return orvel::window_build_identity();
}

extern "C" void orvel_window_module_run(orvel::WindowModuleCall* call, std::string* failure) {
    *failure = orvel::shell::run_application(std::move(call->context), std::move(call->handler));
}

// The program's side of the window module (window_module.hpp): the module
// lies next to the program and is loaded only here.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/console.hpp"
#include "app/window_module.hpp"
#include "app/windowed.hpp"

#ifndef ORVEL_WINDOW_MODULE
#error "ORVEL_WINDOW_MODULE must name the window module"
#endif

namespace orvel {

namespace {

int failed_start(const std::string& why) {
    platform::write_standard_error("failed to start orvel Setup: " + why + "\n");
    return 1;
}

}  // namespace

int run_windowed() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return failed_start("cannot find the program's folder: " + error.message());
    const std::string module = (program.parent_path() / ORVEL_WINDOW_MODULE).string();

    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return failed_start(::dlerror());
    using Entry = decltype(&orvel_window_main);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "orvel_window_main"));
    if (entry == nullptr) return failed_start(::dlerror());
    // The module stays loaded until the process ends.
    return entry();
}

}  // namespace orvel

// The program's side of the window module (window_module.hpp): the module
// lies next to the program and is loaded only here.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "app/module_file_posix.hpp"
#include "app/window_module.hpp"
#include "app/windowed.hpp"
#include "install/commands.hpp"
#include "platform/console.hpp"

#ifndef ORVEL_WINDOW_MODULE
#error "ORVEL_WINDOW_MODULE must name the window module"
#endif

namespace orvel {
namespace {

using RunEntry = decltype(&orvel_window_module_run);
using IdentityEntry = decltype(&orvel_window_module_identity);

std::expected<RunEntry, std::string> load_window_module() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot find the program's folder: " + error.message());
    }
    const std::string module = (program.parent_path() / ORVEL_WINDOW_MODULE).string();

    auto fd = open_checked_shared_object(module);
    if (!fd) {
        return std::unexpected("window module " + fd.error());
    }
    // Loaded through the descriptor that was checked, not the name again.
    const std::string checked = "/proc/self/fd/" + std::to_string(*fd);
    void* handle = ::dlopen(checked.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(*fd);
    if (handle == nullptr) {
        return std::unexpected("window module " + module + ": " + ::dlerror());
    }
    // The module stays loaded until the process ends.
    const auto identity = reinterpret_cast<IdentityEntry>(::dlsym(handle, "orvel_window_module_identity"));
    const auto run = reinterpret_cast<RunEntry>(::dlsym(handle, "orvel_window_module_run"));
    if (identity == nullptr || run == nullptr) {
        return std::unexpected("window module " + module + " is not this program's window module");
    }
    if (std::strcmp(identity(), window_build_identity()) != 0) {
        return std::unexpected("window module " + module + " is of another build than the program");
    }
    return run;
}

}  // namespace

int run_windowed() {
    auto run = load_window_module();
    if (!run) {
        return failed_window_start(run.error());
    }
    auto context = build_window_context();
    if (!context) {
        // The set-up thread's own text, as it stands.
        platform::write_standard_error(context.error() + "\n");
        return 1;
    }
    WindowModuleCall call{std::move(*context), &invoke_handler};
    std::string failure;
    (*run)(&call, &failure);
    return failed_window_start(failure);
}

}  // namespace orvel

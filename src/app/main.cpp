// Entry: command-line install mode when "--install" is followed by a value,
// the window otherwise.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "platform/console.hpp"
#include "platform/startup.hpp"
#include "app/windowed.hpp"

int main(int argc, char** argv) {
    // Already done by the time main runs (see the header); called here so
    // that the program is linked with it.
    orvel::platform::restrict_library_loading();
    orvel::platform::reserve_standard_streams();
    const std::vector<std::string> args = orvel::platform::program_arguments(argc, argv);
    if (orvel::install_mode_value(args)) {
        std::exit(orvel::run_command_line(args));
    }
    return orvel::run_windowed();
}

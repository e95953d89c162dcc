/*
 * Exports a C-linkage entry point that runs the windowed mode and returns its exit code.
 */
#include "window_module.hpp"

#include "windowed.hpp"

extern "C" int orvel_window_main() { return orvel::run_windowed(); }

#include "app/window_module.hpp"

#include "app/windowed.hpp"

extern "C" int orvel_window_main() { return orvel::run_windowed(); }

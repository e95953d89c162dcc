// The windowed mode as a module of its own: the window's libraries (GTK,
// WebKit and the some 150 libraries they bring) cost most of the program's
// start-up and tens of MiB of memory, and the command-line mode needs none of
// them, so the program loads them only when it opens the window.
#pragma once

extern "C" {
// The module's one entry: runs the window, as run_windowed does.
int orvel_window_main();
}

// Looking at a program's top-level window from outside, as the desktop does,
// through the X server of the test's display.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace orvel::window_test {

struct TopLevel {
    unsigned long id = 0;
    std::string title;
    int x = 0;  // position on the screen
    int y = 0;
    int width = 0;
    int height = 0;
    int screen_width = 0;
    int screen_height = 0;
    // The size limits the window gives the window manager; equal when it
    // cannot be resized.
    std::optional<std::pair<int, int>> min_size;
    std::optional<std::pair<int, int>> max_size;
    int icon_width = 0;  // the largest icon it offers; 0 for none
    // The functions the window lets the window manager offer (its Motif
    // hints; all of them when it gives none).
    bool offers_maximize = true;
    bool offers_minimize = true;
    bool offers_close = true;
};

// The mapped top-level window of process `pid` titled `title`, if any.
std::optional<TopLevel> find_top_level(pid_t pid, const std::string& title);

// Asks the window to close, as the title bar's close button does.
bool request_close(unsigned long id);

}  // namespace orvel::window_test

// The shell's one Win32 window: made from the configuration record, sized
// for its monitor's DPI and kept so when the DPI changes, with the program's
// icon. Knows nothing of the web view inside it; tells its owner what
// happened through WindowEvents.
#pragma once

#include <windows.h>

#include <expected>
#include <functional>
#include <string>

#include "shell/context.hpp"

namespace orvel::shell::win {

struct WindowEvents {
    // The client area has a new size or place (WM_SIZE, DPI changes).
    std::function<void(RECT client)> resized;
    // The window moved: a web view must hear of it to place its pop-ups.
    std::function<void()> moved;
    // The window got the keyboard focus: hand it to the web view.
    std::function<void()> focused;
    // post_wake arrived.
    std::function<void()> woken;
};

// Creates the window, centred on its monitor when the record says so, with a
// client area of the record's size in logical pixels; not shown yet. `events`
// must outlive the window.
std::expected<HWND, std::string> create_main_window(const WindowConfig& config, WindowEvents* events);

// The client area a record's logical size takes at `dpi`.
SIZE client_size_for_dpi(const WindowConfig& config, UINT dpi);

// Any thread: makes the window's thread call events->woken. False once the
// window has gone.
bool post_wake(HWND window);

// Runs the window's thread's message loop until the window has been
// destroyed.
void run_message_loop();

}  // namespace orvel::shell::win

#include "shell/win/window.hpp"

#include <cmath>
#include <limits>

#include "shell/win/wide_text.hpp"

namespace orvel::shell::win {

namespace {

constexpr UINT wake_message = WM_APP + 1;
constexpr wchar_t class_name[] = L"orvel.shell.window";
// The program's icon group, the one Explorer shows for the file.
constexpr WORD icon_resource = 32512;

WindowEvents* events_of(HWND window) {
    return reinterpret_cast<WindowEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

int scaled(double logical, UINT dpi) {
    const double physical = std::round(logical * dpi / USER_DEFAULT_SCREEN_DPI);
    if (!(physical >= 1)) return 1;
    if (physical > std::numeric_limits<int>::max() / 2) return std::numeric_limits<int>::max() / 2;
    return static_cast<int>(physical);
}

DWORD window_style(const WindowConfig& config) {
    DWORD style = WS_OVERLAPPEDWINDOW;
    if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    // Without the box the title bar's double click does not maximize either.
    if (!config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    return style;
}

// The icons at the sizes the system wants at this DPI. An icon that cannot be
// loaded leaves the system's default in place.
void set_icons(HWND window, UINT dpi) {
    const HINSTANCE program = GetModuleHandleW(nullptr);
    const struct {
        WPARAM which;
        int width;
        int height;
    } sizes[] = {{ICON_BIG, GetSystemMetricsForDpi(SM_CXICON, dpi), GetSystemMetricsForDpi(SM_CYICON, dpi)},
                 {ICON_SMALL, GetSystemMetricsForDpi(SM_CXSMICON, dpi), GetSystemMetricsForDpi(SM_CYSMICON, dpi)}};
    for (const auto& size : sizes) {
        auto* icon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                                   size.width, size.height, LR_DEFAULTCOLOR));
        if (icon != nullptr) {
            // The icon is the window's as long as it lives: shared resources
            // loaded by size are not freed while the program runs.
            SendMessageW(window, WM_SETICON, size.which, reinterpret_cast<LPARAM>(icon));
        }
    }
}

void tell_resized(HWND window) {
    WindowEvents* events = events_of(window);
    RECT client{};
    if (events != nullptr && events->resized && GetClientRect(window, &client)) {
        events->resized(client);
    }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    WindowEvents* events = events_of(window);
    switch (message) {
    case wake_message:
        if (events != nullptr && events->woken) events->woken();
        return 0;
    case WM_SIZE:
        tell_resized(window);
        return 0;
    case WM_MOVE:
        if (events != nullptr && events->moved) events->moved();
        return 0;
    case WM_SETFOCUS:
        if (events != nullptr && events->focused) events->focused();
        return 0;
    case WM_DPICHANGED: {
        // The suggested frame keeps the page area at its logical size on
        // the new monitor.
        const RECT* frame = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, frame->left, frame->top, frame->right - frame->left,
                     frame->bottom - frame->top, SWP_NOZORDER | SWP_NOACTIVATE);
        set_icons(window, HIWORD(wparam));
        tell_resized(window);
        return 0;
    }
    case WM_DESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

SIZE client_size_for_dpi(const WindowConfig& config, UINT dpi) {
    return SIZE{scaled(config.width, dpi), scaled(config.height, dpi)};
}

std::expected<HWND, std::string> create_main_window(const WindowConfig& config, WindowEvents* events) {
    const HINSTANCE program = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &window_procedure;
    window_class.hInstance = program;
    window_class.hIcon = LoadIconW(program, MAKEINTRESOURCEW(icon_resource));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = class_name;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected(std::string("cannot register the window class"));
    }

    const DWORD style = window_style(config);
    const std::wstring title = wide(config.title);
    HWND window = CreateWindowExW(0, class_name, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, program, nullptr);
    if (window == nullptr) {
        return std::unexpected(std::string("cannot create the window"));
    }

    // The size needs the DPI of the monitor the window is on, which only the
    // window itself can tell.
    const UINT dpi = GetDpiForWindow(window);
    const SIZE client = client_size_for_dpi(config, dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
    RECT frame{0, 0, client.cx, client.cy};
    AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT place{};
    GetWindowRect(window, &place);
    int left = place.left;
    int top = place.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (config.center && GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        left = work.left + (work.right - work.left - width) / 2;
        top = work.top + (work.bottom - work.top - height) / 2;
    }
    SetWindowPos(window, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    set_icons(window, dpi);
    // From here on the window tells its owner.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(events));
    return window;
}

bool post_wake(HWND window) {
    return PostMessageW(window, wake_message, 0, 0) != FALSE;
}

void run_message_loop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace orvel::shell::win

#include "platform/process.hpp"

#include <vector>

#include "platform/detail_win.hpp"

namespace orvel::platform {
namespace win {

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    // Inside quotes, backslashes are literal except in front of a quote, where
    // each pair stands for one backslash and an odd one escapes the quote.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows: the trailing backslashes must not escape it.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring command_line(std::wstring_view program, std::span<const std::wstring> args) {
    // The program name is read up to the next quote with no escapes, and a path
    // cannot hold a quote, so plain quotes keep its blanks in it.
    std::wstring line = L"\"";
    line.append(program);
    line.push_back(L'"');
    for (const std::wstring& arg : args) {
        line.push_back(L' ');
        line += quote_argument(arg);
    }
    return line;
}

std::expected<StartedProcess, std::string> start_process(const std::wstring& program, std::wstring line) {
    // An installer is usually a GUI program, which Windows gives no standard
    // handles unless they are passed explicitly.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    PROCESS_INFORMATION info{};
    // Naming the program keeps CreateProcessW from searching for it (the
    // current folder included); the command line is only what it is given.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return std::unexpected(last_error_text(to_utf8_lossy(program)));
    }
    return StartedProcess{UniqueHandle(info.hProcess), UniqueHandle(info.hThread)};
}

}  // namespace win

std::expected<std::int32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      std::span<const std::string> args) {
    std::vector<std::wstring> wide_args;
    wide_args.reserve(args.size());
    for (const std::string& arg : args) {
        std::optional<std::wstring> wide = win::to_wide(arg);
        if (!wide) return std::unexpected("argument is not valid utf-8");
        wide_args.push_back(std::move(*wide));
    }

    std::expected<win::StartedProcess, std::string> started =
        win::start_process(program.native(), win::command_line(program.native(), wide_args));
    if (!started) return std::unexpected(std::move(started.error()));
    started->thread.reset();

    if (WaitForSingleObject(started->process.get(), INFINITE) != WAIT_OBJECT_0) {
        return std::unexpected(win::last_error_text());
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(started->process.get(), &code)) return std::unexpected(win::last_error_text());
    // The code is 32 bits as the process left it; read as signed, 0xFFFFFFFF is -1.
    return static_cast<std::int32_t>(code);
}

}  // namespace orvel::platform

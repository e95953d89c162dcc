// A helper program for the Windows tests, built for the GUI subsystem with the
// program's resources, as the program itself is. It stands in for an
// installer (exit codes, arguments), for explorer.exe (the same file under
// that name, next to the tests) and for the command-line mode's printing.
//
//   ORVEL_CHILD_OUT=file  record every argument after the program name into
//                         file, each ended by a NUL
//   exit N                end with exit code N (0 to 4294967295)
//   lines --install a,b [--log file]
//                         print the lines of a run in which every id installs
//   ORVEL_CHILD_EVENT=N   first of all, try to set the event whose handle
//                         value is N (decimal), then write one line to the
//                         standard output and one to the standard error:
//                         "out|err in=<standard input to its end> event=set"
//                         or "... event=unusable"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "support.hpp"

namespace {

void record_arguments(const std::vector<std::string>& args) {
    wchar_t out[32768];
    const DWORD units = GetEnvironmentVariableW(L"ORVEL_CHILD_OUT", out, 32768);
    if (units == 0 || units >= 32768) return;
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i) {
        text += args[i];
        text.push_back('\0');
    }
    // Written aside and renamed, so that a reader never sees half of it.
    const std::wstring final_path(out, units);
    const std::wstring partial = final_path + L".partial";
    orvel::test::write_bytes(partial, text);
    MoveFileExW(partial.c_str(), final_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Reports whether a handle value of the starter's means anything here, and
// what reached the three standard handles.
void probe_handles() {
    wchar_t value[32];
    const DWORD units = GetEnvironmentVariableW(L"ORVEL_CHILD_EVENT", value, 32);
    if (units == 0 || units >= 32) return;
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 10)));
    const bool set = SetEvent(handle) != FALSE;

    std::string input;
    if (const HANDLE in = GetStdHandle(STD_INPUT_HANDLE); in != nullptr && in != INVALID_HANDLE_VALUE) {
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) input.append(buffer, got);
    }
    const std::string report = " in=" + input + (set ? " event=set\n" : " event=unusable\n");
    const struct {
        DWORD which;
        std::string line;
    } outputs[] = {{STD_OUTPUT_HANDLE, "out" + report}, {STD_ERROR_HANDLE, "err" + report}};
    for (const auto& output : outputs) {
        DWORD written = 0;
        WriteFile(GetStdHandle(output.which), output.line.data(), static_cast<DWORD>(output.line.size()), &written,
                  nullptr);
    }
}

void print_lines(const std::vector<std::string>& args) {
    orvel::LogSink log;
    if (const std::optional<std::string> path = orvel::log_path_value(args)) {
        log.file = orvel::platform::create_line_file(*path);
    }
    for (const std::string& id : orvel::parse_install_ids(orvel::install_mode_value(args).value_or(""))) {
        orvel::print_event(log, orvel::VerifyingEvent{id});
        orvel::print_event(log, orvel::InstallingEvent{id});
        orvel::print_event(log, orvel::DoneEvent{id, "1.0"});
    }
}

}  // namespace

int wmain() {
    probe_handles();
    const std::vector<std::string> args = orvel::platform::program_arguments(0, nullptr);
    record_arguments(args);
    if (args.size() >= 3 && args[1] == "exit") {
        ExitProcess(static_cast<UINT>(std::strtoul(args[2].c_str(), nullptr, 10)));
    }
    if (args.size() >= 2 && args[1] == "lines") print_lines(args);
    return 0;
}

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
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.hpp"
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
    const std::vector<std::string> args = orvel::platform::program_arguments(0, nullptr);
    record_arguments(args);
    if (args.size() >= 3 && args[1] == "exit") {
        ExitProcess(static_cast<UINT>(std::strtoul(args[2].c_str(), nullptr, 10)));
    }
    if (args.size() >= 2 && args[1] == "lines") print_lines(args);
    return 0;
}

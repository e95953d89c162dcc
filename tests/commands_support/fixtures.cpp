/*
 * Writes and reads the on-disk fixtures the command tests use, and polls /proc for the processes
 * those tests start. write_registrations emits CRLF .reg text with one Uninstall key per
 * Registration. The xdg-open script made by write_fake_opener appends one tab-separated line to a
 * log each time it starts. read_opener_log parses that log, and wait_for_opener re-reads it every
 * 10 ms until a wanted argument appears or test_deadline passes. The /proc waits poll on the same
 * deadline.
 */
#include "commands_support/fixtures.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_deadline.hpp"

namespace orvel::test {
namespace {

// A .reg string value: backslashes and quotes escaped.
std::string reg_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Only backslash and double quote are escaped, so a"b\c becomes "a\"b\\c" once the
        // surrounding quotes are added.
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

void write_registrations(const std::filesystem::path& file, const std::vector<Registration>& registrations) {
    // Binary mode keeps each \r\n exactly as written instead of letting the stream translate
    // newlines.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "Windows Registry Editor Version 5.00\r\n";
    for (const auto& reg : registrations) {
        out << "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" << reg.subkey
            << "]\r\n";
        if (reg.display_name) {
            out << "\"DisplayName\"=" << reg_string(*reg.display_name) << "\r\n";
        }
        if (reg.display_version) {
            out << "\"DisplayVersion\"=" << reg_string(*reg.display_version) << "\r\n";
        }
        if (reg.display_icon) {
            out << "\"DisplayIcon\"=" << reg_string(*reg.display_icon) << "\r\n";
        }
    }
}

void write_fake_opener(const std::filesystem::path& dir, const std::filesystem::path& log) {
    const std::filesystem::path script = dir / "xdg-open";
    {
        std::ofstream out(script, std::ios::trunc);
        // $$ is the running shell's pid, $# its argument count and $1 its first argument; >>
        // appends, so every start adds one line.
        out << "#!/bin/sh\n"
            << "printf '%s\\t%s\\t%s\\n' \"$$\" \"$#\" \"$1\" >> '" << log.string() << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

std::vector<OpenerStart> read_opener_log(const std::filesystem::path& log) {
    std::vector<OpenerStart> starts;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        OpenerStart start;
        std::string pid;
        std::string argc;
        std::getline(fields, pid, '\t');
        std::getline(fields, argc, '\t');
        // The last field runs to the end of the line, so "12\t1\ta\tb" gives pid 12, argc 1 and
        // argument "a\tb".
        std::getline(fields, start.argument);
        start.pid = std::atol(pid.c_str());
        start.argc = std::atoi(argc.c_str());
        starts.push_back(std::move(start));
    }
    return starts;
}

std::vector<OpenerStart> wait_for_opener(const std::filesystem::path& log, std::string_view argument) {
    const auto deadline = test_deadline();
    for (;;) {
        std::vector<OpenerStart> starts = read_opener_log(log);
        for (const auto& start : starts) {
            if (start.argument == argument) {
                return starts;
            }
        }
        // The log is always read at least once; after the deadline whatever was read is returned,
        // so callers must check for the argument themselves.
        if (std::chrono::steady_clock::now() > deadline) {
            return starts;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

bool has_children() {
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // Splitting after the last ')' copes with a comm like "a) b": "42 (a) b) S 7" leaves " S
        // 7", so state is S and ppid is 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        // A child that has exited but not been reaped still has a stat entry naming this process
        // as parent, so it counts here.
        if (ppid == self) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool wait_until_no_children() {
    const auto deadline = test_deadline();
    while (has_children()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool wait_until_reaped(long pid) {
    const auto deadline = test_deadline();
    const std::string proc = "/proc/" + std::to_string(pid);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat info {};
        // Any stat failure, not only a missing entry, is taken as reaped.
        if (::stat(proc.c_str(), &info) != 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace orvel::test

// Small on-disk fixtures: registry files in the exported
// .reg form, and a stand-in desktop opener that logs how it was started.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::test {

// One Uninstall registration under HKEY_LOCAL_MACHINE's 64-bit view; values
// left empty are not written.
struct Registration {
    std::string subkey;
    std::optional<std::string> display_name;
    std::optional<std::string> display_version;
    std::optional<std::string> display_icon;
};
void write_registrations(const std::filesystem::path& file, const std::vector<Registration>& registrations);

// An executable `xdg-open` script in `dir` that appends one line per start to
// `log`: its process id, its argument count and its first argument, tab-separated.
void write_fake_opener(const std::filesystem::path& dir, const std::filesystem::path& log);

struct OpenerStart {
    long pid = 0;
    int argc = 0;
    std::string argument;
};
std::vector<OpenerStart> read_opener_log(const std::filesystem::path& log);
// Waits until the log names an argument equal to `argument`, within the
// test's time limit; the whole log then.
std::vector<OpenerStart> wait_for_opener(const std::filesystem::path& log, std::string_view argument);

// Waits until this process has no child processes left, running or
// unreaped: every opener started so far has then finished writing its line.
// False when children are still there as the test's time limit passes.
bool wait_until_no_children();

// True when the process is gone from the process table (exited and reaped)
// within the test's time limit; false while it still runs or lingers as a zombie.
bool wait_until_reaped(long pid);

}  // namespace orvel::test

// Runs a program as a child process for end-to-end tests: its own environment
// changes, standard output captured, closed or broken, and the test's one time
// limit, after which it is killed. Or left running in the background, its
// output going to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

enum class StdoutMode {
    capture,  // a pipe read to its end
    closed,   // no standard output at all (as with >&-)
    broken,   // a pipe whose reader has already gone
};

// Each variable set to its value, or removed for nullopt, on top of this
// process's environment.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;  // without the program name
    EnvChanges env;
    StdoutMode stdout_mode = StdoutMode::capture;
    // false: standard error stays the test's own, so what the child says
    // shows in the test's log.
    bool capture_stderr = true;
    // How long past the test's deadline the child may still run: for a child
    // that is handed the deadline and reports when it comes.
    std::chrono::milliseconds grace{0};
};

struct ProgramResult {
    int exit_code = -1;  // -1 when it did not exit normally
    int signal = 0;      // the signal that ended it, if any
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;
};

// Runs to its end, or kills it once the test's time (and the grace) is up.
// The error: the program could not be started.
std::expected<ProgramResult, std::string> run_program(const ProgramRun& run);

// A program left running; its standard output and error go to files.
class RunningProgram {
public:
    static std::expected<RunningProgram, std::string> start(const ProgramRun& run);
    RunningProgram(RunningProgram&& other) noexcept;
    RunningProgram& operator=(RunningProgram&&) = delete;
    ~RunningProgram();  // kills and reaps a program still running

    pid_t pid() const { return pid_; }
    bool still_running();
    // How it ended, once it did within `limit`.
    std::optional<ProgramResult> wait(std::chrono::milliseconds limit);

private:
    RunningProgram(pid_t pid, std::string out_path, std::string err_path);
    pid_t pid_ = -1;
    std::string out_path_;
    std::string err_path_;
    std::optional<ProgramResult> finished_;
};

}  // namespace orvel::test

// Runs a program as a child process for end-to-end tests, with its own
// environment changes and standard output captured, closed or broken.
#pragma once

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

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;  // without the program name
    // Variables set (a value) or removed (nullopt) on top of this environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    StdoutMode stdout_mode = StdoutMode::capture;
};

struct ProgramResult {
    int exit_code = -1;        // -1 when it did not exit normally
    int signal = 0;            // the signal that ended it, if any
    bool timed_out = false;
    std::string standard_output;
    std::string standard_error;
};

// Runs to the end, or is killed (timed_out) when the test's time limit passes.
ProgramResult run_program(const ProgramRun& run);

}  // namespace orvel::test

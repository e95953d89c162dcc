// Starting the page host and the program from a test: environment changes,
// captured output, and a time limit after which the process is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::window_test {

// Each variable set to its value, or removed for nullopt.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct Finished {
    bool exited = false;  // false: killed by a signal
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs to the end, or kills the process after `limit`.
std::expected<Finished, std::string> run_process(const std::vector<std::string>& argv, const EnvChanges& env,
                                                 std::chrono::milliseconds limit);

// A process left running, its output going to files.
class Running {
public:
    static std::expected<Running, std::string> start(const std::vector<std::string>& argv, const EnvChanges& env);
    Running(Running&& other) noexcept;
    Running& operator=(Running&&) = delete;
    ~Running();  // kills and reaps a process still running

    pid_t pid() const { return pid_; }
    bool still_running();
    // The exit once it came within `limit`.
    std::optional<Finished> wait(std::chrono::milliseconds limit);

private:
    Running(pid_t pid, std::string out_path, std::string err_path);
    pid_t pid_ = -1;
    std::string out_path_;
    std::string err_path_;
    std::optional<Finished> finished_;
};

std::string make_temp_dir();
bool write_file(const std::string& path, const std::string& text);

}  // namespace orvel::window_test

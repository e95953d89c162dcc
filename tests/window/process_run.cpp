/*
 * Launches child programs for window tests with posix_spawn, giving each an environment copied
 * from the parent's with the listed variables replaced or removed. run_process blocks while it
 * drains the child's standard output and error through two pipes with poll, kills the child with
 * SIGKILL once the time limit passes, and reaps it before it reports. Running::start instead sends
 * both streams to files in a fresh temporary directory and returns at once. still_running checks
 * the child without blocking; the first time it sees the exit, it decodes the status and reads
 * both files into the cached finished_, which wait and the destructor then rely on.
 */
#include "process_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace orvel::window_test {
namespace {

// Copies each entry of environ whose name (the text before the first '=') matches no key in
// changes, then appends key=value for each change that has a value, so a nullopt key is simply
// dropped. For example {"LANG","C.UTF-8"} replaces an inherited LANG, and {"DISPLAY",nullopt}
// removes DISPLAY. A key listed twice with values is appended twice.
std::vector<std::string> environment_with(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& [key, value] : changes) {
            changed = changed || key == name;
        }
        if (!changed) {
            out.push_back(text);
        }
    }
    for (const auto& [key, value] : changes) {
        if (value) {
            out.push_back(key + "=" + *value);
        }
    }
    return out;
}

// Builds the null-terminated char* array that posix_spawn expects; the pointers point into texts,
// so texts must stay alive and unresized while the array is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

// A death by signal leaves exited false and exit_code -1; only a normal exit carries WEXITSTATUS.
Finished decode(int status) {
    Finished finished;
    finished.exited = WIFEXITED(status);
    finished.exit_code = finished.exited ? WEXITSTATUS(status) : -1;
    return finished;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// mkdtemp replaces the six Xs in place, so pattern itself becomes the new directory's path. An
// unset or empty TMPDIR falls back to /tmp, and a failure returns an empty string, which callers
// test.
std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvel-window-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Creates or truncates the file; the result is false if the open or the write failed.
bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::expected<Finished, std::string> run_process(const std::vector<std::string>& argv, const EnvChanges& env,
                                                 std::chrono::milliseconds limit) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps these pipe ends out of other spawned processes; the dup2 actions below still
    // give this child copies on fds 1 and 2 that survive exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = environment_with(env);
    pid_t pid = -1;
    // args[0] is executed as a path, with no PATH search. The pointer arrays are temporaries that
    // live until the end of this full expression, which covers the call.
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, pointers(args).data(),
                                    pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its copies of the write ends, or the read ends would never reach
    // end-of-file after the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return std::unexpected(args[0] + ": " + std::strerror(spawned));
    }
    std::string out;
    std::string err;
    // A single deadline covers the whole read loop, so limit bounds the total time and not the gap
    // between reads.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the time is spent, the child is killed and the loop is left; the read ends are
        // closed below, and waitpid then reaps the killed child.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // poll waits at most for the time left. An interrupted poll is not treated as an error,
        // and the loop goes on with a freshly computed remainder.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts too, because a closed write end may be reported as hang-up alone. A
            // closed stream's fd is set to -1 so that poll ignores it from then on.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                // A read of 0 (end of file) or an error both close that stream and count it out.
                if (n > 0) {
                    (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    // Closes any read end still open after a timeout or a failed poll.
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timed-out run is reported as an error that carries what the child had written to standard
    // error so far.
    if (killed) {
        return std::unexpected(args[0] + " did not finish in time; stderr: " + err);
    }
    Finished finished = decode(status);
    finished.out = std::move(out);
    finished.err = std::move(err);
    return finished;
}

std::expected<Running, std::string> Running::start(const std::vector<std::string>& argv, const EnvChanges& env) {
    // The directory holds the two capture files and is not removed here.
    const std::string dir = make_temp_dir();
    if (dir.empty()) {
        return std::unexpected(std::string("no temporary directory"));
    }
    std::string out_path = dir + "/stdout";
    std::string err_path = dir + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files itself as its fds 1 and 2, created with mode 0600 and truncated.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = environment_with(env);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, pointers(args).data(),
                                    pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(args[0] + ": " + std::strerror(spawned));
    }
    return Running(pid, std::move(out_path), std::move(err_path));
}

Running::Running(pid_t pid, std::string out_path, std::string err_path)
    : pid_(pid), out_path_(std::move(out_path)), err_path_(std::move(err_path)) {}

// The moved-from object gets pid -1, so its destructor kills nothing.
Running::Running(Running&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_path_(std::move(other.out_path_)),
      err_path_(std::move(other.err_path_)),
      finished_(std::move(other.finished_)) {}

Running::~Running() {
    // Only a child not yet seen to exit is killed, and it is then reaped so that no zombie
    // lingers.
    if (pid_ > 0 && !finished_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool Running::still_running() {
    if (finished_) {
        return false;
    }
    int status = 0;
    // WNOHANG returns 0 while the child runs. The result is cached in finished_ because a child
    // that has been reaped cannot be waited for again.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        finished_ = decode(status);
        // The files are read only after the exit, once the child can write nothing more.
        finished_->out = slurp(out_path_);
        finished_->err = slurp(err_path_);
        return false;
    }
    return true;
}

std::optional<Finished> Running::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checks every 20 ms, and the deadline only between checks, so a wait can overrun limit by
    // about one sleep. A timeout returns nullopt without killing; the destructor does that.
    while (still_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return finished_;
}

}  // namespace orvel::window_test

/*
 * Starts programs with posix_spawn for end-to-end tests, in one of two ways. run_program waits for
 * the program to end while reading its output through pipes. RunningProgram leaves it in the
 * background, with its output sent to files in a new temporary directory. Both go through spawn,
 * which builds argv from the program path and arguments, builds an environment from this process's
 * variables with the run's changes applied, and resets SIGPIPE to its default in the child.
 * run_program reaps the child itself before returning. A RunningProgram reaps it only through
 * still_running or wait, and its destructor kills and reaps a child it never saw finish.
 */
#include "support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_deadline.hpp"
#include "support/test_files.hpp"

extern char** environ;

namespace orvel::test {
namespace {

// Copies environ into a map so each change replaces or removes a variable by name; entries without
// '=' are dropped, and the result comes out sorted by name. Example: PATH=/bin with the change
// {"PATH", nullopt} leaves no PATH entry.
std::vector<std::string> child_environment(const EnvChanges& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// The pointers point into the strings' own buffers, so `texts` must stay alive and unresized while
// argv or envp is in use; the trailing nullptr ends the array as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Setting the descriptor to -1 makes a second call a no-op, which the cleanup paths rely on:
// out_pipe[0] may already be closed in broken mode.
void close_if_open(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The child starts with default signal handling, whatever the test runner has.
struct SpawnAttributes {
    posix_spawnattr_t attrs;
    // SIGPIPE is the only signal in the default set, and POSIX_SPAWN_SETSIGDEF is what makes
    // posix_spawn apply that set. An ignored disposition survives exec, and this process may
    // ignore SIGPIPE (ignore_sigpipe in the loopback server does). The reset lets a child writing
    // into a broken pipe be killed by the signal.
    SpawnAttributes() {
        posix_spawnattr_init(&attrs);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attrs, &defaults);
        posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attrs); }
};

// Owns the file actions so they are destroyed on every return path once the spawn is done.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// argv[0] is run.program itself, and plain posix_spawn does no PATH search, so the program must be
// given as a path. posix_spawn returns its error code rather than setting errno, which is why that
// return value is passed to strerror.
std::expected<pid_t, std::string> spawn(const ProgramRun& run, const FileActions& files) {
    std::vector<std::string> argv_texts{run.program};
    argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
    std::vector<std::string> env_texts = child_environment(run.env);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);
    const SpawnAttributes attributes;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, run.program.c_str(), &files.actions, &attributes.attrs, argv.data(),
                                    envp.data());
    if (spawned != 0) return std::unexpected(run.program + ": " + std::strerror(spawned));
    return pid;
}

// When neither macro holds, the defaults stay: exit_code -1 and signal 0.
void record_status(ProgramResult& result, int status) {
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

std::expected<ProgramResult, std::string> run_program(const ProgramRun& run) {
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 file actions give the
    // child its own copies on fds 1 and 2 without the flag. The error pipe is made only when
    // standard error is captured.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || (run.capture_stderr && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        const std::string why = std::strerror(errno);
        // When the second pipe2 fails, only the output pipe can be open. The reason is taken from
        // errno before the close calls can change it.
        for (int* fd : {&out_pipe[0], &out_pipe[1]}) close_if_open(*fd);
        return std::unexpected("pipe: " + why);
    }
    std::expected<pid_t, std::string> pid;
    {
        FileActions files;
        // In closed mode the output pipe still exists but is not given to the child; once its
        // write end is closed below, the read end sees end of file at once.
        if (run.stdout_mode == StdoutMode::closed) {
            posix_spawn_file_actions_addclose(&files.actions, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_adddup2(&files.actions, out_pipe[1], STDOUT_FILENO);
        }
        if (run.capture_stderr) posix_spawn_file_actions_adddup2(&files.actions, err_pipe[1], STDERR_FILENO);
        // A broken pipe: its reader is gone before the child writes.
        if (run.stdout_mode == StdoutMode::broken) close_if_open(out_pipe[0]);
        // Spawning inside this block destroys the file actions right after use, on success and on
        // failure.
        pid = spawn(run, files);
    }
    // The parent must drop its write ends, or reads would never see end of file while it still
    // held them.
    close_if_open(out_pipe[1]);
    close_if_open(err_pipe[1]);
    if (!pid) {
        close_if_open(out_pipe[0]);
        close_if_open(err_pipe[0]);
        return std::unexpected(pid.error());
    }

    ProgramResult result;
    // The grace lets a child that is handed the test's deadline report it before being killed.
    const auto deadline = test_deadline() + run.grace;
    std::vector<pollfd> fds;
    // In broken mode out_pipe[0] is already -1, so only standard error is polled. With nothing to
    // poll, the loop is skipped and the code goes straight to reaping.
    if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_pipe[0] >= 0) fds.push_back({err_pipe[0], POLLIN, 0});
    bool killed = false;
    while (!fds.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the time is up, the child is killed even if it is still writing; the wait below
        // then blocks until it is gone.
        if (left.count() <= 0) {
            ::kill(*pid, SIGKILL);
            killed = true;
            break;
        }
        // Any poll failure other than EINTR ends the reading; descriptors still in the list are
        // closed after the loop.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        // The index advances only when an entry stays; an erase shifts the next entry into slot i.
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            char buffer[4096];
            // At most 4096 bytes are read per wake-up. A hang-up with no data left reads 0, which
            // closes and drops that descriptor.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == err_pipe[0] ? result.standard_error : result.standard_output)
                    .append(buffer, static_cast<std::size_t>(n));
                ++i;
            } else if (n < 0 && errno == EINTR) {
                ++i;
            } else {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // Only descriptors left open by a timeout or a poll failure remain here.
    for (const auto& f : fds) ::close(f.fd);
    // Once every output is closed, the child's exit is waited for within what
    // is left of the time too.
    int status = 0;
    // Without a kill, the child is polled with WNOHANG every 10 ms until the deadline, then
    // killed; after that the wait blocks. Example: a child that closes stdout but keeps running is
    // killed at the deadline and still reaped.
    for (;;) {
        const pid_t done = ::waitpid(*pid, &status, killed ? 0 : WNOHANG);
        if (done == *pid || (done < 0 && errno != EINTR)) break;
        if (done == 0 && std::chrono::steady_clock::now() >= deadline) {
            ::kill(*pid, SIGKILL);
            killed = true;
        } else if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // timed_out means only that this function sent SIGKILL, whether while reading or while
    // waiting.
    result.timed_out = killed;
    record_status(result, status);
    return result;
}

// The output files are opened by posix_spawn in the child, truncated and with mode 0600. Both
// paths are kept even when a stream is not redirected, because still_running reads whatever each
// path holds.
std::expected<RunningProgram, std::string> RunningProgram::start(const ProgramRun& run) {
    const std::string dir = make_temp_dir();
    if (dir.empty()) return std::unexpected(std::string("no temporary directory"));
    std::string out_path = dir + "/stdout";
    std::string err_path = dir + "/stderr";
    FileActions files;
    if (run.stdout_mode == StdoutMode::closed) {
        posix_spawn_file_actions_addclose(&files.actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    if (run.capture_stderr) {
        posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    const auto pid = spawn(run, files);
    if (!pid) return std::unexpected(pid.error());
    return RunningProgram(*pid, std::move(out_path), std::move(err_path));
}

RunningProgram::RunningProgram(pid_t pid, std::string out_path, std::string err_path)
    : pid_(pid), out_path_(std::move(out_path)), err_path_(std::move(err_path)) {}

// Setting the source's pid_ to -1 keeps its destructor from killing the child that now belongs to
// this object.
RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_path_(std::move(other.out_path_)),
      err_path_(std::move(other.err_path_)),
      finished_(std::move(other.finished_)) {}

// Kills and reaps the child, retrying the wait on EINTR, so no zombie is left; a child already
// seen to finish, or a moved-from object, is left alone.
RunningProgram::~RunningProgram() {
    if (pid_ > 0 && !finished_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Any waitpid result other than pid_ (0 while it runs, or -1) counts as still running. Once
// reaped, the output files are read a single time into finished_; later calls answer from it and
// never call waitpid again on the reaped pid.
bool RunningProgram::still_running() {
    if (finished_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    finished_.emplace();
    record_status(*finished_, status);
    finished_->standard_output = read_file_if_any(out_path_);
    finished_->standard_error = read_file_if_any(err_path_);
    return false;
}

// Checks every 20 ms. Because the check comes before the deadline test, a child that ends just
// inside the limit is still reported, and a zero limit gives exactly one check.
std::optional<ProgramResult> RunningProgram::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (still_running()) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return finished_;
}

}  // namespace orvel::test

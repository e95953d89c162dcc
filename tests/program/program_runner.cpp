/*
 * Spawns a program with posix_spawn and sets its standard error, and in most modes its standard
 * output, to pipes. The child gets the runner's environment with the run's changes applied on top.
 * The parent then polls the pipes' read ends until each reaches end of file or the test deadline
 * passes, appending what arrives to the result. On timeout it kills the child with SIGKILL.
 * Finally it reaps the child and records its exit code or the signal that ended it.
 */
#include "program/program_runner.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_deadline.hpp"

// The POSIX process environment; child_environment uses it as the base for the child's variables.
extern char** environ;

namespace orvel::test {
namespace {

// Builds the child's environment from environ, then applies run.env in order, so a later entry for
// the same name wins and nullopt removes the name. The map keeps one value per name and yields the
// variables sorted by name. Example: environ holds PATH=/bin and run.env is {PATH, nullopt}, {A,
// "1"}; the child gets only A=1.
std::vector<std::string> child_environment(const ProgramRun& run) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Entries without '=' are dropped, and only the first '=' splits, so A=b=c sets A to
        // "b=c".
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : run.env) {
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

// Returns a null-terminated char* array for argv or envp that points into texts. The pointers are
// valid only while texts lives and is not resized, so argv_texts and env_texts must outlive the
// posix_spawn call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
    int out_pipe[2];
    int err_pipe[2];
    // Both pipes are close-on-exec, so the child keeps only the descriptors dup2'd onto its stdout
    // and stderr. dup2 clears the flag on its target.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (run.stdout_mode) {
        case StdoutMode::capture:
        // broken sets up the pipe the same way as capture. The difference is that the parent
        // closes the read end before spawning, so the child's writes find no reader.
        case StdoutMode::broken:
            posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
            break;
        case StdoutMode::closed:
            // The child starts with descriptor 1 not open at all.
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
            break;
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

    // The child starts with default signal handling, whatever this test runner has.
    posix_spawnattr_t attrs;
    posix_spawnattr_init(&attrs);
    sigset_t defaults;
    sigemptyset(&defaults);
    // With SIGPIPE at its default action, a child writing to a broken stdout is killed by SIGPIPE,
    // and result.signal reports it.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attrs, &defaults);
    posix_spawnattr_setflags(&attrs, POSIX_SPAWN_SETSIGDEF);

    // argv[0] is the program path itself, followed by run.args.
    std::vector<std::string> argv_texts{run.program};
    argv_texts.insert(argv_texts.end(), run.args.begin(), run.args.end());
    std::vector<std::string> env_texts = child_environment(run);
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);

    // Closing the read end before the spawn means no reader exists from the child's first write
    // on. The -1 tells the poll setup and the cleanup that this end is already closed.
    if (run.stdout_mode == StdoutMode::broken) {
        ::close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, run.program.c_str(), &actions, &attrs, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attrs);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // posix_spawn returns an error number rather than setting errno, hence strerror(spawned). The
    // read ends are closed before throwing.
    if (spawned != 0) {
        if (out_pipe[0] >= 0) ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error(std::string("spawn failed: ") + std::strerror(spawned));
    }

    ProgramResult result;
    const auto deadline = test_deadline();
    std::vector<pollfd> fds;
    if (out_pipe[0] >= 0) fds.push_back({out_pipe[0], POLLIN, 0});
    fds.push_back({err_pipe[0], POLLIN, 0});
    while (!fds.empty()) {
        // The remaining time is recomputed each round, so the poll timeout shrinks. At zero the
        // child is killed and reading stops, even if pipes are still open.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // On EINTR the loop runs again with a fresh timeout; any other poll failure stops reading.
        // A timeout with no data leaves every revents at zero, so the next round reaches the
        // deadline check.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        // i advances only when the entry stays; erasing an entry shifts the next one into slot i.
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            char buffer[4096];
            // Each ready descriptor gets one read of at most 4096 bytes per round. Hang-up or
            // error events also set revents. A read then returns 0 or -1, and that closes and
            // drops the descriptor.
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == err_pipe[0] ? result.standard_error : result.standard_output)
                    .append(buffer, static_cast<std::size_t>(n));
                ++i;
            } else {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    // Closes the descriptors still open after a timeout or a poll failure.
    for (const auto& f : fds) ::close(f.fd);

    int status = 0;
    // Retried only on EINTR. It blocks until the child has ended, including after the SIGKILL
    // above.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exit_code stays -1 and signal stays 0 unless the matching status applies. A timed-out run
    // ends with signal SIGKILL.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace orvel::test

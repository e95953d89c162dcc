#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/detail_posix.hpp"

extern char** environ;

namespace orvel::platform {

namespace {

// Starts `exec_path` with `argv0` and `args`. The child gets our standard
// handles, environment, working directory and rights, and no other
// descriptor but `program_fd` as descriptor 3 when one is given: not every
// library marks its own close-on-exec (the HTTP client's connections are
// not), and an installer must not hold them for as long as it runs.
std::expected<pid_t, std::string> spawn(const std::string& exec_path, std::string argv0,
                                        std::span<const std::string> args, int program_fd) {
    std::vector<std::string> owned{std::move(argv0)};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int init_error = ::posix_spawn_file_actions_init(&actions); init_error != 0) {
        return std::unexpected(std::generic_category().message(init_error));
    }
    int first_closed = STDERR_FILENO + 1;
    int spawn_error = 0;
    if (program_fd >= 0) {
        spawn_error = ::posix_spawn_file_actions_adddup2(&actions, program_fd, first_closed);
        ++first_closed;
    }
    if (spawn_error == 0) spawn_error = ::posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    pid_t pid = 0;
    if (spawn_error == 0) {
        // posix_spawn returns once the child runs the program, holding none
        // of our descriptors any more.
        const std::unique_lock starting(writers_lock());
        spawn_error = ::posix_spawn(&pid, exec_path.c_str(), &actions, nullptr, argv.data(), environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) return std::unexpected(std::generic_category().message(spawn_error));
    return pid;
}

std::expected<std::int32_t, std::string> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(std::generic_category().message(errno));
    }
    if (WIFEXITED(status)) return static_cast<std::int32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* abbrev = ::sigabbrev_np(sig);
        const char* description = ::sigdescr_np(sig);
        std::string text = "no exit code: ended by signal ";
        text += abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
        if (description) text += std::string(" (") + description + ")";
        return std::unexpected(text);
    }
    return std::unexpected(std::string("no exit code"));
}

}  // namespace

std::expected<std::int32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      std::span<const std::string> args) {
    auto pid = spawn(program.string(), program.string(), args, -1);
    if (!pid) return std::unexpected(std::move(pid.error()));
    return wait_for(*pid);
}

std::expected<std::int32_t, std::string> run_and_wait(const HeldFile& program, std::span<const std::string> args) {
    // Started from the descriptor that was written and checked, never from
    // its name, which another run may have taken over since. The program is
    // told the name all the same. A script's interpreter opens the file
    // through the descriptor again, so the child keeps it open: read only, as
    // a Windows program holds its own image.
    const HeldFile::Handle* held = program.handle();
    if (held == nullptr) return std::unexpected(std::generic_category().message(EBADF));
    // Above the standard handles, so that the copy to descriptor 3 is a real
    // one, which drops close-on-exec.
    const int copy = ::fcntl(held->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 2);
    if (copy < 0) return std::unexpected(std::generic_category().message(errno));
    auto pid = spawn("/proc/self/fd/3", program.path().string(), args, copy);
    ::close(copy);
    if (!pid) return std::unexpected(std::move(pid.error()));
    return wait_for(*pid);
}

}  // namespace orvel::platform

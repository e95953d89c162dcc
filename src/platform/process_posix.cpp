#include "platform/process.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvel::platform {

std::expected<std::int32_t, std::string> run_and_wait(const std::filesystem::path& program,
                                                      std::span<const std::string> args) {
    std::string program_text = program.string();
    std::vector<std::string> owned{program_text};
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child gets our standard handles, environment, working directory and
    // rights, and no other descriptor: not every library marks its own
    // close-on-exec (the HTTP client's connections are not), and an installer
    // must not hold them for as long as it runs.
    posix_spawn_file_actions_t actions;
    if (const int init_error = ::posix_spawn_file_actions_init(&actions); init_error != 0) {
        return std::unexpected(std::generic_category().message(init_error));
    }
    pid_t pid = 0;
    int spawn_error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (spawn_error == 0) {
        spawn_error = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawn_error != 0) return std::unexpected(std::generic_category().message(spawn_error));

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

}  // namespace orvel::platform

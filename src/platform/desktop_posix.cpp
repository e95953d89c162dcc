// The desktop's opener here is xdg-open, where Windows has explorer.exe.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/detail_posix.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace orvel::platform {
namespace {

constexpr std::string_view opener = "xdg-open";

std::string start_error(int error) {
    std::string text(opener);
    text += ": ";
    text += std::generic_category().message(error);
    return text;
}

std::string default_search_path() {
    const std::size_t length = confstr(_CS_PATH, nullptr, 0);
    if (length == 0) {
        return {};
    }
    std::string value(length, '\0');
    confstr(_CS_PATH, value.data(), value.size());
    value.resize(length - 1);
    return value;
}

// The first PATH directory that holds an executable opener. Only absolute
// entries count: an empty or relative entry would mean the current
// directory, which is never searched.
std::optional<std::string> find_opener() {
    const char* path = std::getenv("PATH");
    const std::string search = path != nullptr ? std::string(path) : default_search_path();
    std::string_view rest = search;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/') {
                candidate += '/';
            }
            candidate += opener;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::expected<void, std::string> open_with_desktop(std::string_view target) {
    const std::optional<std::string> program = find_opener();
    if (!program) {
        return std::unexpected(start_error(ENOENT));
    }
    std::string name(opener);
    std::string argument(target);
    char* argv[] = {name.data(), argument.data(), nullptr};
    // Only the standard handles go with it: the program the opener starts may
    // run long after us, and must not keep our connections or files open.
    posix_spawn_file_actions_t actions;
    if (const int init_failed = ::posix_spawn_file_actions_init(&actions); init_failed != 0) {
        return std::unexpected(start_error(init_failed));
    }
    pid_t pid = 0;
    int failed = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (failed == 0) {
        const std::unique_lock starting(writers_lock());  // no installer being written goes with it
        failed = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv, environ);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return std::unexpected(start_error(failed));
    }
    // Nobody waits for the opener, but its exit must still be collected so
    // that no zombie stays behind for the program's lifetime.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the opener has started all the same, and its
        // entry stays in the process table until the program ends.
    }
    return {};
}

}  // namespace orvel::platform

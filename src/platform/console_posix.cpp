#include "platform/console.hpp"

#include <cerrno>
#include <mutex>

#include <pthread.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

namespace orvel::platform {
namespace {

// Writes everything or gives up quietly: the lines are informational, and a
// closed or broken stream must never stop an installation.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void reserve_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

void write_standard_output(std::string_view bytes) {
    // A pipe whose reader has gone would kill the process with SIGPIPE in the
    // middle of a run. The signal is blocked on this thread for the write and a
    // pending one taken away afterwards, so the write just fails with EPIPE; the
    // signal's disposition stays as it was, for the installers we start.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    {
        static std::mutex lock;
        const std::lock_guard guard(lock);
        write_all(STDOUT_FILENO, bytes);
    }
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&before, SIGPIPE) == 0) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void write_standard_error(std::string_view bytes) { write_all(STDERR_FILENO, bytes); }

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

}  // namespace orvel::platform

// The temporary folder on Linux is shared by every user, and the program runs
// what it writes there with administrator rights. So the installer folder must
// be ours alone before anything is written into it, and installer files are
// never opened through a symbolic link.
#include "platform/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::platform {

namespace {

namespace fs = std::filesystem;

std::string system_text(int error) { return std::generic_category().message(error); }

// Makes `folder` and whatever of its parents is missing, each private to us.
std::expected<void, std::string> make_folders(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    int error = errno;
    if (error == EEXIST) return {};
    if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
        if (auto parent = make_folders(folder.parent_path()); !parent) return parent;
        if (::mkdir(folder.c_str(), 0700) == 0) return {};
        error = errno;
        if (error == EEXIST) return {};
    }
    return std::unexpected(system_text(error));
}

// Writes all of `bytes`, repeating interrupted and partial writes.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_text(errno));
        }
        if (n == 0) return std::unexpected(std::string("write took no bytes"));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

fs::path user_temp_directory() {
    if (const char* dir = std::getenv("TMPDIR"); dir && *dir == '/') return fs::path(dir);
    return fs::path("/tmp");
}

std::expected<void, std::string> prepare_installer_folder(const fs::path& folder) {
    if (auto made = make_folders(folder); !made) return made;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(system_text(errno));
    const std::string where = "unsafe installer folder " + folder.string() + ": ";
    if (S_ISLNK(st.st_mode)) return std::unexpected(where + "symbolic link");
    if (!S_ISDIR(st.st_mode)) return std::unexpected(where + "not a directory");
    if (st.st_uid != ::geteuid()) return std::unexpected(where + "owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(where + "writable by others");
    return {};
}

struct HeldFile::Handle {
    int fd = -1;
};

HeldFile::HeldFile() = default;
HeldFile::HeldFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = std::move(other.handle_);
    }
    return *this;
}
HeldFile::~HeldFile() { release(); }

void HeldFile::release() {
    if (handle_ && handle_->fd >= 0) ::close(handle_->fd);
    handle_.reset();
}

std::expected<HeldFile, std::string> write_installer_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // Executable by us only: the installer is started from this very file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(system_text(errno));
    // A file that existed keeps its old mode through open(); set it anew.
    if (::fchmod(fd, 0700) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(system_text(error));
    }
    if (auto written = write_all(fd, bytes); !written) {
        ::close(fd);
        return std::unexpected(written.error());
    }
    // Linux refuses to start a file that is still open for writing, so only a
    // read-only descriptor is kept.
    if (::close(fd) != 0) return std::unexpected(system_text(errno));
    const int held = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) return std::unexpected(system_text(errno));
    return HeldFile(std::make_unique<HeldFile::Handle>(HeldFile::Handle{held}));
}

struct LineFile::Handle {
    int fd = -1;
};

LineFile::LineFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
LineFile::LineFile(LineFile&&) noexcept = default;
LineFile& LineFile::operator=(LineFile&& other) noexcept {
    if (this != &other) {
        if (handle_) ::close(handle_->fd);
        handle_ = std::move(other.handle_);
    }
    return *this;
}
LineFile::~LineFile() {
    if (handle_) ::close(handle_->fd);
}

void LineFile::write(std::string_view bytes) {
    if (!handle_) return;
    while (!bytes.empty()) {
        const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the log is best effort
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::optional<LineFile> create_line_file(std::string_view path) {
    const std::string p(path);
    // Without O_NONBLOCK a FIFO would hold the open until a reader came; so
    // it fails at once then, like any file that cannot be opened. Writes
    // block as usual afterwards.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return std::nullopt;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    return LineFile(std::make_unique<LineFile::Handle>(LineFile::Handle{fd}));
}

}  // namespace orvel::platform

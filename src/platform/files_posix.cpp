// The temporary folder on Linux is shared by every user, and the program runs
// what it writes there with administrator rights. So the private folder must
// be ours alone before anything is written into it, and everything after the
// check is done relative to the descriptor that was checked: a folder swapped
// in at the same path later is never used. Each write makes a new file of its
// own, so two runs never write into one file, and no name is followed, opened
// or written through that someone else put there.
#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/detail_posix.hpp"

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

// True when the regular file `fd`, read from its start, holds exactly `bytes`.
bool holds_exactly(int fd, std::span<const std::uint8_t> bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return false;
    }
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
    off_t offset = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::pread(fd, buffer.data(), std::min(bytes.size(), buffer.size()), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        const auto got = static_cast<std::size_t>(n);
        if (!std::equal(buffer.begin(), buffer.begin() + n, bytes.begin())) return false;
        bytes = bytes.subspan(got);
        offset += n;
    }
    return true;
}

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// A name for this write's own file beside `name`: hidden, never one that a
// final name could be, and different in every call.
std::string part_name(std::string_view name) {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<std::uint64_t> counter = 0;
        random = static_cast<std::uint64_t>(::getpid()) << 32 | ++counter;
    }
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
    return "." + std::string(name) + "." + suffix + ".part";
}

// The write's own file until it has been renamed: closed and removed when
// the write fails.
struct PartFile {
    int dir;
    std::string name;
    int fd = -1;
    bool keep = false;

    PartFile(int folder, std::string part, int descriptor) : dir(folder), name(std::move(part)), fd(descriptor) {}
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() {
        if (fd >= 0) ::close(fd);
        if (!keep) ::unlinkat(dir, name.c_str(), 0);
    }
    // Closes the writer; closing is the last chance to hear of a failed write.
    std::expected<void, std::string> close() {
        const int descriptor = fd;
        fd = -1;
        if (::close(descriptor) != 0) return std::unexpected(system_text(errno));
        return {};
    }
};

// Creates a new file of this call's own in `dir`: O_EXCL never opens what is
// there already (a FIFO, a link, another run's file), and until it is
// complete the file is not executable.
std::expected<PartFile, std::string> create_part_file(int dir, std::string_view name) {
    for (int attempt = 0;; ++attempt) {
        std::string part = part_name(name);
        const int fd = ::openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return std::expected<PartFile, std::string>(std::in_place, dir, std::move(part), fd);
        if (errno != EEXIST || attempt == 16) return std::unexpected(system_text(errno));
    }
}

}  // namespace

fs::path user_temp_directory() {
    if (const char* dir = std::getenv("TMPDIR"); dir && *dir == '/') return fs::path(dir);
    return fs::path("/tmp");
}

std::shared_mutex& writers_lock() {
    static std::shared_mutex lock;
    return lock;
}

PrivateFolder::Handle::Handle(int descriptor, fs::path folder_path) : fd(descriptor), path(std::move(folder_path)) {}
PrivateFolder::Handle::~Handle() {
    if (fd >= 0) ::close(fd);
}

PrivateFolder::PrivateFolder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
const fs::path& PrivateFolder::path() const { return handle_->path; }

std::expected<PrivateFolder, std::string> open_private_folder(const fs::path& folder) {
    if (auto made = make_folders(folder); !made) return std::unexpected(made.error());
    const std::string where = "unsafe folder " + folder.string() + ": ";
    // O_NONBLOCK: whatever is planted at the path, the open never waits.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        // The open has refused it already; the look at the path only names why.
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) return std::unexpected(where + "symbolic link");
            if (!S_ISDIR(st.st_mode)) return std::unexpected(where + "not a directory");
        }
        return std::unexpected(system_text(error));
    }
    auto handle = std::make_shared<const PrivateFolder::Handle>(fd, folder);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(system_text(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(where + "not a directory");
    if (st.st_uid != ::geteuid()) return std::unexpected(where + "owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(where + "writable by others");
    return PrivateFolder(std::move(handle));
}

HeldFile::Handle::~Handle() {
    if (fd >= 0) ::close(fd);
}

HeldFile::HeldFile() = default;
HeldFile::HeldFile(std::unique_ptr<Handle> handle, fs::path path) : handle_(std::move(handle)), path_(std::move(path)) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&& other) noexcept = default;
HeldFile::~HeldFile() = default;

void HeldFile::release() { handle_.reset(); }

void HeldFile::remove() {
    if (!handle_) return;
    // Another run may have put its own file under the name since: that one
    // stays. (Should it do so between this look and the unlink, only its name
    // goes; it runs from its own descriptor all the same.)
    struct stat st {};
    const int dir = handle_->folder->fd;
    if (::fstatat(dir, handle_->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == handle_->device &&
        st.st_ino == handle_->inode) {
        ::unlinkat(dir, handle_->name.c_str(), 0);
    }
    release();
}

std::expected<HeldFile, std::string> write_private_file(const PrivateFolder& folder, std::string_view name,
                                                        std::span<const std::uint8_t> bytes, FileUse use) {
    if (!is_plain_name(name)) return std::unexpected(system_text(EINVAL));
    const int dir = folder.handle()->fd;
    std::shared_lock writing(writers_lock());
    auto part = create_part_file(dir, name);
    if (!part) return std::unexpected(std::move(part.error()));
    if (auto written = write_all(part->fd, bytes); !written) return std::unexpected(std::move(written.error()));
    if (use == FileUse::program && ::fchmod(part->fd, 0700) != 0) return std::unexpected(system_text(errno));
    struct stat written {};
    if (::fstat(part->fd, &written) != 0) return std::unexpected(system_text(errno));

    // Linux refuses to start a file that is still open for writing, so only a
    // read-only descriptor is kept: of the very file written, or none.
    auto held = std::make_unique<HeldFile::Handle>();
    held->fd = ::openat(dir, part->name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (held->fd < 0) return std::unexpected(system_text(errno));
    if (auto closed = part->close(); !closed) return std::unexpected(std::move(closed.error()));
    writing.unlock();
    struct stat st {};
    if (::fstat(held->fd, &st) != 0) return std::unexpected(system_text(errno));
    if (st.st_dev != written.st_dev || st.st_ino != written.st_ino || !holds_exactly(held->fd, bytes)) {
        return std::unexpected(std::string("installer file changed after writing"));
    }

    // Only now is it reachable under its name; an older file of that name is
    // replaced in one step, and a run still starting from it keeps its own.
    if (::renameat(dir, part->name.c_str(), dir, std::string(name).c_str()) != 0) {
        return std::unexpected(system_text(errno));
    }
    part->keep = true;
    held->folder = folder.handle();
    held->name = std::string(name);
    held->device = st.st_dev;
    held->inode = st.st_ino;
    return HeldFile(std::move(held), folder.path() / name);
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

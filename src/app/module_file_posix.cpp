/*
 * Opens a shared object read-only and checks its ELF header, its program headers and its
 * section-header table against the file's size before anything maps it. open_checked_shared_object
 * opens and fstats the file and refuses anything that is not a regular file. It then hands the
 * descriptor and the size to check_image, which reads through read_at and bounds-checks each range
 * with within. On any failure the descriptor is closed and the error is prefixed with the path. On
 * success the caller receives the open descriptor and owns it.
 */
#include "app/module_file_posix.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvel {
namespace {

#if defined(__x86_64__)
// The machine number a module must carry to be accepted; any other architecture stops the build.
constexpr std::uint16_t own_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t own_machine = EM_AARCH64;
#else
#error "name this machine's ELF machine number"
#endif

// Reads exactly `size` bytes at `offset`, looping over short reads, and returns false on error or
// at end of file before all bytes arrive; pread leaves the descriptor's file position unchanged.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
        // An interrupted read is retried at the same position.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of file: the requested range runs past what the file holds.
        if (got <= 0) {
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// True when [offset, offset + size) lies within a file of `file_size` bytes.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    // Offset is tested first, then size against the room left, so offset + size is never computed
    // and cannot wrap; e.g. offset 90, size 20, file 100 fails because 20 > 10.
    return offset <= file_size && size <= file_size - offset;
}

std::expected<void, std::string> check_image(int fd, std::uint64_t file_size) {
    const auto damaged = [](const char* why) { return std::unexpected(std::string(why)); };
    Elf64_Ehdr header;
    // The size test rejects a short file before the read is attempted.
    if (file_size < sizeof header || !read_at(fd, &header, sizeof header, 0)) {
        return damaged("not a shared object (too short)");
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return damaged("not a shared object");
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_type != ET_DYN || header.e_machine != own_machine) {
        return damaged("a shared object of another kind");
    }
    // e_phnum is widened to 64 bits before the multiply. An entry size other than Elf64_Phdr's is
    // refused, so the vector read below matches the file's layout.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), file_size)) {
        return damaged("truncated or damaged (program headers)");
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!read_at(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
        return damaged("truncated or damaged (program headers)");
    }
    // Only the file-backed part (p_offset, p_filesz) of each segment must lie inside the file.
    for (const Elf64_Phdr& segment : segments) {
        if (!within(segment.p_offset, segment.p_filesz, file_size)) {
            return damaged("truncated or damaged (a segment runs past the end of the file)");
        }
    }
    // A zero e_shoff means there is no section table. Otherwise e_shnum times e_shentsize bytes
    // must fit; both are 16-bit, so the product cannot overflow.
    if (header.e_shoff != 0 &&
        !within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, file_size)) {
        return damaged("truncated or damaged (section headers)");
    }
    return {};
}

}  // namespace

std::expected<int, std::string> open_checked_shared_object(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or device, which the S_ISREG test then
    // refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::unexpected(path + ": " + std::strerror(errno));
    }
    struct stat about {};
    std::expected<void, std::string> checked;
    if (::fstat(fd, &about) != 0) {
        checked = std::unexpected(std::string(std::strerror(errno)));
    } else if (!S_ISREG(about.st_mode)) {
        checked = std::unexpected(std::string("not a regular file"));
    } else {
        checked = check_image(fd, static_cast<std::uint64_t>(about.st_size));
    }
    // The descriptor is closed on every failing path, so the caller owns one only on success.
    if (!checked) {
        ::close(fd);
        return std::unexpected(path + ": " + checked.error());
    }
    return fd;
}

}  // namespace orvel

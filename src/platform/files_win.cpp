#include "platform/files.hpp"

#include <algorithm>
#include <vector>

#include "platform/detail_win.hpp"

namespace orvel::platform {

struct HeldFile::Handle {
    win::UniqueHandle file;
};

HeldFile::HeldFile() = default;
HeldFile::HeldFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;
void HeldFile::release() { handle_.reset(); }

struct LineFile::Handle {
    win::UniqueHandle file;
};

LineFile::LineFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
LineFile::LineFile(LineFile&&) noexcept = default;
LineFile& LineFile::operator=(LineFile&&) noexcept = default;
LineFile::~LineFile() = default;

namespace {

// WriteFile takes a 32-bit count; larger buffers go in pieces.
constexpr std::size_t max_chunk = std::size_t{1} << 30;

// Writes all of `bytes`; stops at the first failed or empty write.
std::expected<void, std::string> write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), max_chunk));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return std::unexpected(win::last_error_text());
        if (written == 0) return std::unexpected("write took no bytes");
        bytes = bytes.subspan(written);
    }
    return {};
}

// True when `file`, read from its start, holds exactly `bytes`.
bool holds_exactly(HANDLE file, std::span<const std::uint8_t> bytes) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) return false;
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), buffer.size()));
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), chunk, &read, nullptr) || read == 0) return false;
        if (!std::equal(buffer.begin(), buffer.begin() + read, bytes.begin())) return false;
        bytes = bytes.subspan(read);
    }
    return true;
}

}  // namespace

std::filesystem::path user_temp_directory() {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    DWORD units = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (units >= buffer.size()) {
        buffer.resize(units + 1);
        units = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    buffer.resize(units < buffer.size() ? units : 0);
    return std::filesystem::path(buffer);
}

std::expected<void, std::string> prepare_installer_folder(const std::filesystem::path& folder) {
    // Each missing folder from the top down; one that exists already is fine.
    std::filesystem::path partial;
    for (const std::filesystem::path& part : folder) {
        partial /= part;
        if (!partial.has_relative_path()) continue;  // the drive or root alone
        if (CreateDirectoryW(partial.c_str(), nullptr)) continue;
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) return std::unexpected(win::system_error_text(error));
        const DWORD attributes = GetFileAttributesW(partial.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::unexpected(win::system_error_text(error));
        }
    }
    return {};
}

std::expected<HeldFile, std::string> write_installer_file(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes) {
    {
        // Others may read while it is written, never write or delete it.
        win::UniqueHandle out(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.valid()) return std::unexpected(win::last_error_text());
        if (std::expected<void, std::string> written = write_all(out.get(), bytes); !written) {
            return std::unexpected(written.error());
        }
        // Closing is the last chance to hear of a failed write.
        if (!CloseHandle(out.release())) return std::unexpected(win::last_error_text());
    }

    // The program start needs a handle without write access, so the writer
    // goes first and a reader that shares only reading takes over: from then
    // on no one can write, delete or rename the file until it is released.
    // Between the two another process could have changed it, which reading it
    // back through the held handle shows.
    win::UniqueHandle held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!held.valid()) return std::unexpected(win::last_error_text());
    if (!holds_exactly(held.get(), bytes)) return std::unexpected("installer file changed after writing");
    return HeldFile(std::make_unique<HeldFile::Handle>(std::move(held)));
}

std::optional<LineFile> create_line_file(std::string_view path) {
    const std::optional<std::wstring> wide = win::to_wide(path);
    if (!wide || wide->empty()) return std::nullopt;
    win::UniqueHandle file(CreateFileW(wide->c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    return LineFile(std::make_unique<LineFile::Handle>(std::move(file)));
}

void LineFile::write(std::string_view bytes) {
    // Errors are ignored: the same line has gone to standard output, and the
    // next line is tried again as usual.
    (void)write_all(handle_->file.get(),
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace orvel::platform

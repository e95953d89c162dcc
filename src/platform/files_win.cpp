// The program runs elevated and writes the installer (and the web view's
// loader library) below the user's temporary folder, which every program of
// the user can change. So a private folder is used only once it is known to
// be a real folder of ours, held so that it cannot be renamed or deleted, and
// a file is never written or run through a reparse point (a junction or a
// symbolic link), which would take the write or the start elsewhere.
#include "platform/files.hpp"

#include <aclapi.h>

#include <algorithm>
#include <cwctype>
#include <optional>
#include <vector>

#include "platform/detail_win.hpp"

namespace orvel::platform {

struct PrivateFolder::Handle {
    win::UniqueHandle folder;  // shares no deletion: the folder cannot be renamed while it is held
    std::filesystem::path path;
};

PrivateFolder::PrivateFolder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
const std::filesystem::path& PrivateFolder::path() const { return handle_->path; }

namespace win {
namespace {

// Which file a handle is open on: its volume and its number there.
struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace
}  // namespace win

struct HeldFile::Handle {
    std::shared_ptr<const PrivateFolder::Handle> folder;  // held until the file is gone
    win::UniqueHandle file;
    win::FileId id;
};

HeldFile::HeldFile() = default;
HeldFile::HeldFile(std::unique_ptr<Handle> handle, std::filesystem::path path)
    : handle_(std::move(handle)), path_(std::move(path)) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;
void HeldFile::release() { handle_.reset(); }

void HeldFile::remove() {
    if (!handle_) return;
    // An installer may read its own file sharing only reading, so the held
    // handle cannot be the one that deletes. Once it is closed the name is
    // opened anew and deleted only if it still names the file written; the
    // folder stays held meanwhile.
    const std::shared_ptr<const PrivateFolder::Handle> folder = handle_->folder;
    const win::FileId written = handle_->id;
    handle_.reset();
    win::UniqueHandle again(CreateFileW(path_.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!again.valid() || win::file_id(again.get()) != written) return;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(again.get(), FileDispositionInfo, &disposition, sizeof disposition);
}

struct LineFile::Handle {
    win::UniqueHandle file;
};

LineFile::LineFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
LineFile::LineFile(LineFile&&) noexcept = default;
LineFile& LineFile::operator=(LineFile&&) noexcept = default;
LineFile::~LineFile() = default;

namespace win {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Where the path component that starts at `from` ends.
std::size_t component_end(std::wstring_view path, std::size_t from) {
    while (from < path.size() && !is_separator(path[from])) ++from;
    return from;
}

// Past the component at `from` and the separator after it.
std::size_t past_component(std::wstring_view path, std::size_t from) {
    const std::size_t end = component_end(path, from);
    return end < path.size() ? end + 1 : end;
}

bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towupper(x) == std::towupper(y);
           });
}

}  // namespace

std::size_t volume_root_length(std::wstring_view path) {
    // \\?\C:\, \\.\C:\, \\?\Volume{...}\ and \\?\UNC\server\share\.
    if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
        is_separator(path[3])) {
        if (path.size() >= 8 && equal_ignoring_case(path.substr(4, 3), L"UNC") && is_separator(path[7])) {
            return past_component(path, past_component(path, 8));
        }
        return past_component(path, 4);
    }
    // \\server\share\.
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        return past_component(path, past_component(path, 2));
    }
    // C:\ or C: alone, and the current drive's root.
    if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    if (!path.empty() && is_separator(path[0])) return 1;
    return 0;
}

std::optional<std::string> folder_refusal(const FolderFacts& facts) {
    const DWORD reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    if ((facts.path_attributes & reparse) != 0 || (facts.handle_attributes & reparse) != 0 || facts.reparse_tag != 0) {
        return "reparse point";
    }
    if ((facts.path_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (facts.handle_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "not a directory";
    }
    if (facts.owner_is_user || (facts.owner_is_administrators && facts.administrators_enabled)) return std::nullopt;
    return "owned by another user";
}

}  // namespace win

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

// Each missing folder of `path` below its volume or share, from the top
// down; the volume and share themselves are never created.
std::expected<void, std::string> make_folders(const std::wstring& path) {
    std::size_t at = win::volume_root_length(path);
    while (at < path.size()) {
        const std::size_t end = win::component_end(path, at);
        if (end > at) {
            const std::wstring partial = path.substr(0, end);
            if (GetFileAttributesW(partial.c_str()) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(partial.c_str(), nullptr)) {
                const DWORD error = GetLastError();
                if (error != ERROR_ALREADY_EXISTS) return std::unexpected(win::system_error_text(error));
            }
        }
        at = end + 1;
    }
    return {};
}

// Attributes and reparse tag as the handle itself reports them.
std::expected<FILE_ATTRIBUTE_TAG_INFO, std::string> attribute_tag(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
        return std::unexpected(win::last_error_text());
    }
    return info;
}

// Who owns the folder, compared with this process's user and, for an
// elevated process, the Administrators group that then owns what it creates.
std::expected<void, std::string> read_owner(HANDLE folder, win::FolderFacts& facts) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                        nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return std::unexpected(win::system_error_text(error));
    const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);

    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) return std::unexpected(win::last_error_text());
    const win::UniqueHandle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> user(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) {
        return std::unexpected(win::last_error_text());
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size)) {
        return std::unexpected(win::last_error_text());
    }
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) return std::unexpected(win::last_error_text());

    facts.owner_is_user = owner != nullptr && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    facts.owner_is_administrators = owner != nullptr && EqualSid(owner, administrators);
    facts.administrators_enabled = member != FALSE;
    return {};
}

bool is_reparse_point(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The path the system gives for what `handle` is open on, links resolved.
std::expected<std::wstring, std::string> final_path(HANDLE handle) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD units = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (units == 0) return std::unexpected(win::last_error_text());
        if (units < buffer.size()) {
            buffer.resize(units);
            return buffer;
        }
        buffer.resize(units + 1);
    }
}

// Whether `file`, opened as `path` (the folder's path and `name`), is that
// name itself and not what a link there points to: no reparse point at the
// path or the handle, and the handle is on the file `name` in the folder
// that is held. The last check is the one that shows a file link under Wine,
// which gives no sign of it in any attribute.
std::expected<bool, std::string> is_named_file(HANDLE folder, HANDLE file, const std::filesystem::path& path,
                                               std::wstring_view name) {
    const auto tag = attribute_tag(file);
    if (!tag) return std::unexpected(tag.error());
    if ((tag->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || tag->ReparseTag != 0 ||
        is_reparse_point(GetFileAttributesW(path.c_str()))) {
        return false;
    }
    const auto folder_path = final_path(folder);
    if (!folder_path) return std::unexpected(folder_path.error());
    const auto file_path = final_path(file);
    if (!file_path) return std::unexpected(file_path.error());
    std::wstring expected = *folder_path;
    if (!expected.empty() && !win::is_separator(expected.back())) expected.push_back(L'\\');
    expected.append(name);
    return win::equal_ignoring_case(*file_path, expected);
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

std::expected<PrivateFolder, std::string> open_private_folder(const std::filesystem::path& folder) {
    const std::wstring& path = folder.native();
    if (auto made = make_folders(path); !made) return std::unexpected(std::move(made.error()));

    // Not following a reparse point, and sharing no deletion: from here on
    // the folder cannot be renamed or removed, nor a link put in its place.
    auto handle = std::make_shared<PrivateFolder::Handle>();
    handle->folder = win::UniqueHandle(CreateFileW(
        path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle->folder.valid()) return std::unexpected(win::last_error_text());
    handle->path = folder;

    win::FolderFacts facts;
    const auto tag = attribute_tag(handle->folder.get());
    if (!tag) return std::unexpected(tag.error());
    facts.handle_attributes = tag->FileAttributes;
    facts.reparse_tag = tag->ReparseTag;
    // Some systems (Wine) open what a link names even so, and only the path
    // still shows the link; looked at after the open, it cannot change since.
    facts.path_attributes = GetFileAttributesW(path.c_str());
    if (facts.path_attributes == INVALID_FILE_ATTRIBUTES) return std::unexpected(win::last_error_text());
    if (auto owner = read_owner(handle->folder.get(), facts); !owner) return std::unexpected(owner.error());
    if (auto refusal = win::folder_refusal(facts)) {
        return std::unexpected("unsafe folder " + win::to_utf8_lossy(path) + ": " + *refusal);
    }
    return PrivateFolder(std::move(handle));
}

namespace {

// `name` as UTF-16 when it is one plain file name, with no separator or
// drive in it.
std::optional<std::wstring> plain_name(std::string_view name) {
    std::optional<std::wstring> wide = win::to_wide(name);
    if (!wide || wide->empty() || *wide == L"." || *wide == L".." ||
        wide->find_first_of(L"\\/:") != std::wstring::npos) {
        return std::nullopt;
    }
    return wide;
}

std::string reparse_refusal(const std::filesystem::path& path) {
    return "unsafe file " + win::to_utf8_lossy(path.native()) + ": reparse point";
}

// Opens the file `name` in `folder` so that others may only read it (no one
// writes, deletes or renames it until it is released), refuses it when the
// name is a reparse point, and reads it back through that handle: the held
// file when it holds exactly `bytes`, none when it holds others.
std::expected<std::optional<HeldFile>, std::string> hold_named_file(const PrivateFolder& folder,
                                                                    const std::wstring& name,
                                                                    std::span<const std::uint8_t> bytes) {
    std::filesystem::path path = folder.path() / name;
    auto held = std::make_unique<HeldFile::Handle>();
    held->file = win::UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING,
                                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                                                   FILE_FLAG_OPEN_REPARSE_POINT,
                                               nullptr));
    if (!held->file.valid()) return std::unexpected(win::last_error_text());
    const auto named = is_named_file(folder.handle()->folder.get(), held->file.get(), path, name);
    if (!named) return std::unexpected(named.error());
    if (!*named) return std::unexpected(reparse_refusal(path));
    if (!holds_exactly(held->file.get(), bytes)) return std::optional<HeldFile>();
    const std::optional<win::FileId> id = win::file_id(held->file.get());
    if (!id) return std::unexpected(win::last_error_text());
    held->id = *id;
    held->folder = folder.handle();
    return std::optional<HeldFile>(HeldFile(std::move(held), std::move(path)));
}

}  // namespace

std::expected<HeldFile, std::string> write_private_file(const PrivateFolder& folder, std::string_view name,
                                                        std::span<const std::uint8_t> bytes, FileUse) {
    const std::optional<std::wstring> wide_name = plain_name(name);
    if (!wide_name) return std::unexpected(win::system_error_text(ERROR_INVALID_NAME));
    const std::filesystem::path path = folder.path() / *wide_name;
    {
        // Others may read while it is written, never write or delete it. It
        // is opened without truncating, so that what a link at the name
        // points to is refused before a byte of it changes.
        win::UniqueHandle out(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!out.valid()) return std::unexpected(win::last_error_text());
        const auto named = is_named_file(folder.handle()->folder.get(), out.get(), path, *wide_name);
        if (!named) return std::unexpected(named.error());
        if (!*named) return std::unexpected(reparse_refusal(path));
        if (!SetEndOfFile(out.get())) return std::unexpected(win::last_error_text());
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
    auto held = hold_named_file(folder, *wide_name, bytes);
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::unexpected("installer file changed after writing");
    return std::move(**held);
}

std::expected<HeldFile, std::string> hold_private_file(const PrivateFolder& folder, std::string_view name,
                                                       std::span<const std::uint8_t> bytes) {
    const std::optional<std::wstring> wide_name = plain_name(name);
    if (!wide_name) return std::unexpected(win::system_error_text(ERROR_INVALID_NAME));
    auto held = hold_named_file(folder, *wide_name, bytes);
    if (!held) return std::unexpected(held.error());
    if (!*held) return std::unexpected("file holds other bytes");
    return std::move(**held);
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

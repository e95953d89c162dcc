// The file-system pieces the program needs: the user's temporary directory,
// private folders with the files the program runs or loads from them, and the
// log file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel::platform {

// The directory that the system reports for the user's temporary files.
std::filesystem::path user_temp_directory();

// Private folders and held files
// ------------------------------
// The program runs with administrator rights and writes what it then runs (an
// installer) or loads (a library) below a temporary directory that other
// programs of the user, or other users, can write to. Whatever it starts must
// be exactly the bytes it wrote, and whatever it removes must be its own. The
// same three steps serve every such file:
//
//   auto folder = open_private_folder(user_temp_directory() / "some-name");
//   auto file = write_private_file(*folder, "name.exe", bytes, FileUse::program);
//   ... start or load file->path() (run_and_wait takes the held file itself) ...
//   file->remove();  // once nothing runs from it any more
//
// Several runs may use one folder and one name at the same time; one of them
// may then fail with an error, but none runs another's bytes or removes
// another's file.

// A folder checked to be ours alone, held from the check on: every later step
// works on the folder that was checked, whatever its path names meanwhile.
// Linux: a descriptor, and all work relative to it. Windows: a handle that
// lets no one rename or delete the folder.
class PrivateFolder {
public:
    struct Handle;
    explicit PrivateFolder(std::shared_ptr<const Handle> handle);
    const std::filesystem::path& path() const;
    const std::shared_ptr<const Handle>& handle() const { return handle_; }

private:
    std::shared_ptr<const Handle> handle_;
};

// Creates `folder` (and its missing parents) when it is missing, opens it
// without following a link and checks the opened folder: a directory, no link
// (Windows: no reparse point), owned by this program's user (Windows: or by
// the Administrators group when this program runs elevated), and on Linux
// writable by no one else. The system's text, or
// "unsafe folder {path}: {reason}", when it is not fit.
std::expected<PrivateFolder, std::string> open_private_folder(const std::filesystem::path& folder);

// What a held file is for: a program is made executable once complete (Linux).
enum class FileUse { data, program };

// A complete file in a private folder, holding exactly the bytes it was
// written with, held so that it cannot change until it is released or
// removed. It keeps its folder held as well.
class HeldFile {
public:
    struct Handle;
    HeldFile();
    HeldFile(std::unique_ptr<Handle> handle, std::filesystem::path path);
    HeldFile(HeldFile&&) noexcept;
    HeldFile& operator=(HeldFile&&) noexcept;
    ~HeldFile();

    // The folder's path joined with the name: what a started program is told
    // it is, and what a library is loaded from. It stays after a release.
    const std::filesystem::path& path() const { return path_; }
    const Handle* handle() const { return handle_.get(); }
    // Lets go of the file and leaves it where it is.
    void release();
    // Removes the file's name if it still names this file (a failure is
    // ignored), then lets go of it.
    void remove();

private:
    std::unique_ptr<Handle> handle_;
    std::filesystem::path path_;
};

// Writes `bytes` as the file `name` (a plain name, no separator) in `folder`
// and returns it held. The file is never reachable under `name` before it is
// complete:
// - Linux: a new file of this call's own under a unique name (never a link, a
//   FIFO or someone's hard link), made executable only when complete and then
//   renamed to `name`, replacing an older file of that name;
// - Windows: `name` is created or replaced, refused when it is a reparse
//   point, and held against writing, renaming and deleting from the moment
//   its writer closes.
// Either way the held file is read back, and one that is not exactly `bytes`
// gives "installer file changed after writing". Otherwise the file system's
// text. A failed write leaves nothing on Linux (each call's file has a name no
// later call reuses); on Windows what was written stays under `name`, which
// the next write replaces.
std::expected<HeldFile, std::string> write_private_file(const PrivateFolder& folder, std::string_view name,
                                                        std::span<const std::uint8_t> bytes, FileUse use);

// Holds the existing file `name` in `folder` as write_private_file holds what
// it wrote, when it is that name itself (no reparse point) and holds exactly
// `bytes`: a library that another run has loaded cannot be written again, but
// can be checked and held. An error when it is missing, cannot be held, is a
// reparse point or holds other bytes ("file holds other bytes"). Windows
// only: the WebView2 loader's file.
std::expected<HeldFile, std::string> hold_private_file(const PrivateFolder& folder, std::string_view name,
                                                       std::span<const std::uint8_t> bytes);

// A file opened for appending lines; write errors are ignored.
class LineFile {
public:
    struct Handle;
    explicit LineFile(std::unique_ptr<Handle> handle);
    LineFile(LineFile&&) noexcept;
    LineFile& operator=(LineFile&&) noexcept;
    ~LineFile();
    void write(std::string_view bytes);

private:
    std::unique_ptr<Handle> handle_;
};

// Creates or truncates `path` for writing, others may read, write and delete
// it meanwhile; none when it cannot be opened.
std::optional<LineFile> create_line_file(std::string_view path);

}  // namespace orvel::platform

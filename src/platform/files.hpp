// The file-system pieces the program needs: the user's temporary directory,
// the private installer folder, installer files and the log file.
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

// Creates `folder` (and missing parents) when it is missing, and makes sure it
// is fit to hold programs that will run with this program's rights. The
// system's text, or a short text of ours, when it is not.
std::expected<void, std::string> prepare_installer_folder(const std::filesystem::path& folder);

// A written installer file, held open so that nothing can change it before it
// has been started. Release it before removing the file.
class HeldFile {
public:
    struct Handle;
    HeldFile();
    explicit HeldFile(std::unique_ptr<Handle> handle);
    HeldFile(HeldFile&&) noexcept;
    HeldFile& operator=(HeldFile&&) noexcept;
    ~HeldFile();
    void release();

private:
    std::unique_ptr<Handle> handle_;
};

// Creates (or truncates) `path`, writes all of `bytes` and returns the held
// file. The file system's text on failure; what was written stays.
std::expected<HeldFile, std::string> write_installer_file(const std::filesystem::path& path,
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

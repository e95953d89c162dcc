// Scratch folders and files for the program tests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/test_files.hpp"

namespace orvel::test {

// A fresh private folder under the system's temporary directory, removed with
// the object (whatever a test left in it, read-only folders included).
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a "#!/bin/sh" script with `body` and makes it executable.
void write_script(const std::filesystem::path& path, std::string_view body);
// The permission bits of `path` (not following a symbolic link).
unsigned mode_of(const std::filesystem::path& path);

// The folder of the checked-in registry fixtures.
std::filesystem::path registry_fixtures();

}  // namespace orvel::test

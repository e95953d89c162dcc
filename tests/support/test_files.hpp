// Files for tests: whole-file reads and writes that throw when they fail, so
// a test never goes on with a fixture it did not get.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvel::test {

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
// "" when the file is not there.
std::string read_file_if_any(const std::filesystem::path& path);

// A fresh folder under $TMPDIR (or /tmp), left for the test to use.
std::filesystem::path make_temp_dir();

}  // namespace orvel::test

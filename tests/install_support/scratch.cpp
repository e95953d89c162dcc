/*
 * Gives each test a private folder under /tmp that is removed with its ScratchDir, plus helpers
 * for shell scripts, permission bits and the registry fixtures.
 */
#include "install_support/scratch.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace orvel::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    // Not $TMPDIR: the tests point that at scratch folders of their own.
    std::string pattern = "/tmp/orvel-test-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable NUL-terminated buffer
    // rather than the string's own storage.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Owner rights are added to each visited folder before the next increment descends into
        // it, so folders without read or execute rights can still be entered and emptied; links
        // are left alone.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

void write_script(const fs::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(path, fs::perms::owner_all);
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    // Masking with 07777 drops the file-type bits, so a private folder gives 0700.
    return st.st_mode & 07777;
}

fs::path registry_fixtures() { return fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "registry"; }

}  // namespace orvel::test

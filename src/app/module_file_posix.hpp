// Checks a shared object file before the loader maps it. The loader maps the
// segments the file's program headers name; a segment that runs past the end
// of a truncated file is mapped all the same, and the first touch of it ends
// the process with SIGBUS, before any message. So the program reads the
// headers itself and refuses such a file with a message.
#pragma once

#include <expected>
#include <string>

namespace orvel {

// Opens `path` and checks that it is a complete ELF shared object of this
// program's class and machine; the open descriptor (close-on-exec), which
// the caller loads through /proc/self/fd so that the file checked is the
// file loaded. The error says what is wrong with the file.
std::expected<int, std::string> open_checked_shared_object(const std::string& path);

}  // namespace orvel

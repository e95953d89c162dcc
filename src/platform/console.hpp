// Standard output and the argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::platform {

// Called first thing: where the process was started without standard input,
// output or error, puts a null device in their place, so that no file the
// program opens later takes over their numbers and receives what is meant for
// standard output. Nothing to do where the handles are not numbered (Windows).
void reserve_standard_streams();

// Writes all of `bytes` to standard output. A missing, closed or broken
// standard output counts as written; nothing is reported.
void write_standard_output(std::string_view bytes);

// Writes `bytes` to standard error, best effort.
void write_standard_error(std::string_view bytes);

// The process's arguments as UTF-8, the program name first. On Windows they
// come from the process command line and `argc`/`argv` are not used.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace orvel::platform

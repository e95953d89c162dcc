// What the program does before anything else.
#pragma once

namespace orvel::platform {

// Limits the folders that libraries named without a path are loaded from to
// the system folder, for the rest of the process: the program runs elevated,
// often from a Downloads folder that other programs can write to, and a
// library found there would run with its rights. On Windows the loader calls
// this before the entry point and every static initialiser, so it comes
// before the first delay-loaded import and before libcurl's set-up; calling
// it again changes nothing and is what links it into a program. Elsewhere it
// does nothing.
void restrict_library_loading();

}  // namespace orvel::platform

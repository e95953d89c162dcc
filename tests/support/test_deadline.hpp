// One time limit for a whole test. Every wait inside a test (for a window, a
// page, a child process, an answer) takes what is left of it instead of a
// limit of its own, so a loaded machine that spends long on one step does not
// fail the test for it, while a test that hangs still ends with a message
// saying what it waited for, before CTest's own limit (set above this one by
// the build) ends the process.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvel::test {

inline constexpr std::chrono::seconds whole_test_limit{ORVEL_TEST_TIME_LIMIT_SECONDS};

// whole_test_limit after the running test started.
std::chrono::steady_clock::time_point test_deadline();
// What is left of it; zero once it has passed.
std::chrono::milliseconds time_left();
// The same moment on the wall clock, in milliseconds since 1970, for a child
// process (a page's script) that measures time by its own clock.
std::int64_t test_deadline_epoch_ms();

}  // namespace orvel::test

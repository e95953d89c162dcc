// Runs one piece of start-up work on a thread of its own with an 8 MiB
// stack, and waits for it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace orvel::shell {

inline constexpr std::size_t setup_thread_stack_size = 8u * 1024u * 1024u;

// Runs `work` on the set-up thread and returns once it has ended; the error
// "unable to create thread with 8MiB stack: ..." when the thread cannot be
// created.
std::expected<void, std::string> run_on_setup_thread(std::function<void()> work);

}  // namespace orvel::shell

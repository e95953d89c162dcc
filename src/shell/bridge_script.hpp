// The page bridge our shell injects into its own pages before any page
// script runs: window.shell = { invoke, Channel, currentWindow }.
#pragma once

#include <string_view>

namespace orvel::shell {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view bridge_handler_name = "orvel";

// The key under which a page-side channel travels inside call arguments.
inline constexpr std::string_view channel_reference_key = "__orvelChannel";

// The page-side function the shell calls to hand a channel its message.
inline constexpr std::string_view channel_deliver_function = "__orvelDeliver";

std::string_view bridge_script();

}  // namespace orvel::shell

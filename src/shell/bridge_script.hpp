// The page bridge our shell injects into its own pages before any page
// script runs: window.shell = { invoke, Channel, currentWindow }.
#pragma once

#include <string>
#include <string_view>

namespace orvel::shell {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view bridge_handler_name = "orvel";

// The key under which a page-side channel travels inside call arguments.
inline constexpr std::string_view channel_reference_key = "__orvelChannel";

// The page-side function the shell calls to hand a channel its message.
inline constexpr std::string_view channel_deliver_function = "__orvelDeliver";

// The bridge over WebKit's script message handler (the GTK shell).
std::string bridge_script();

// The same page-facing object over WebView2's chrome.webview: calls go out
// with postMessage as {"id", "cmd", "args"}; the shell sends back
// {"id", "ok"} or {"id", "error"}, and {"channel", "message"} for a channel.
std::string webview2_bridge_script();

}  // namespace orvel::shell

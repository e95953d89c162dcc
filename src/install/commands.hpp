// The four page commands and their dispatcher.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "install/install_flow.hpp"
#include "shell/command.hpp"

namespace orvel {

// Runs launch and open_url at once on the calling thread, hands list_apps and
// install to the shared task pool; false for any other name.
bool invoke_handler(shell::CommandCall& call);

// The page commands' bodies, callable directly.
shell::Answer list_apps(const shell::Json& args);
shell::Answer launch(std::string_view id);
shell::Answer open_url(std::string_view url);

// One install event as its compact JSON message, "kind" first.
std::string install_event_json(const InstallEvent& event);
void send_event(shell::Channel& channel, InstallEvent event);

}  // namespace orvel

// A page's calls as every window of the shell handles them, whatever its
// toolkit: the call message the bridge sends, the reply it expects, channel
// references and messages, the page generation that keeps answers and
// messages from reaching a page that has since been replaced, and the routing
// of one call through the permission judgement to the built-in commands or
// the program's dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.hpp"
#include "shell/context.hpp"
#include "shell/permissions.hpp"

namespace orvel::shell {

// True for an address of a page served under `origin` ("orvel://app"): the
// origin itself, or followed by a path, a query or a fragment.
bool is_under_origin(std::string_view origin, std::string_view uri);

// One call as the bridge posts it: {"cmd": name, "args": {...}}, and an "id"
// where the transport has no reply of its own to answer it by.
struct PageCallMessage {
    std::optional<std::int64_t> id;
    std::string name;
    Json args = Json::object();
};

// The call in `text`; "unreadable command call" when it is not one. An "id",
// where present, must be an integer from 1 to 2^53, as the page counts.
std::expected<PageCallMessage, std::string> parse_page_call(std::string_view text);

// The reply a call's promise settles with: {"ok": value} or {"error": text}.
Json reply_message(const Answer& answer);

// JSON text as it goes to the page; text that is not UTF-8 is written with
// U+FFFD rather than dropped.
std::string json_text(const Json& value);

// The channel id of a reference {"__orvelChannel": id}; none for anything else.
std::optional<std::int64_t> channel_reference_id(const Json& reference);

// What a window shares with its workers about the page it shows.
struct PageLink {
    // False once the window has gone; read on any thread.
    std::atomic<bool> alive{true};
    // Counts committed page loads. Window's thread only: it is read when a
    // call arrives and when its answers and messages are delivered.
    std::uint64_t generation = 0;
};

// How a window hands things to its page.
struct PageOutlet {
    std::shared_ptr<PageLink> link;
    // Runs work on the window's thread, in the order posted, from any thread.
    std::function<void(std::function<void()>)> post;
    // Window's thread: gives channel `id` its message, as JSON text.
    std::function<void(std::int64_t id, const std::string& message)> deliver;
};

// The channel for `id` of the page of `generation`. Its messages are parsed
// and written again before they reach the page, so only JSON data arrives
// there; they are dropped once the window has gone or another page is shown.
std::shared_ptr<Channel> open_page_channel(const PageOutlet& outlet, std::uint64_t generation,
                                           const Json& reference);

// What the built-in commands need of the window.
struct BuiltinHost {
    std::function<void()> close_window;
};

// Judges one call from `source` and routes it: refused with the shell's text,
// run as a built-in command, or handed to the program's dispatcher with
// channels bound to the page of `generation`. Answers through `responder`,
// now or later.
void route_page_call(const AppContext& context, const CommandHandler& handler, const BuiltinHost& host,
                     const CallSource& source, const PageOutlet& outlet, std::uint64_t generation,
                     PageCallMessage call, Responder responder);

}  // namespace orvel::shell

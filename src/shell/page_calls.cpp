/*
 * Turns a page's bridge message into a routed call, and an answer back into a reply message.
 * parse_page_call checks the JSON envelope. route_page_call asks the permission table whether the
 * call is refused, built in, or for the program's dispatcher, and the built-ins are answered here.
 * A channel opened from a call's arguments posts to the page's outlet. It drops messages once the
 * window is gone or the page that made the call has been replaced.
 */
#include "shell/page_calls.hpp"

#include <utility>

#include "shell/bridge_script.hpp"

namespace orvel::shell {
namespace {

// The page numbers its calls and channels from 1 within JavaScript's safe
// integers.
constexpr std::int64_t largest_page_number = std::int64_t{1} << 53;

// Only integers from 1 to 2^53 pass. Zero, negative numbers, fractions and strings give nullopt.
std::optional<std::int64_t> page_number(const Json& value) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    const auto number = value.get<std::int64_t>();
    if (number < 1 || number > largest_page_number) {
        return std::nullopt;
    }
    return number;
}

class OutletChannel final : public Channel {
public:
    OutletChannel(PageOutlet outlet, std::uint64_t generation, std::int64_t id)
        : outlet_(std::move(outlet)), generation_(generation), id_(id) {}

    bool send(std::string json_message) override {
        // Gives false at once once the window is gone, so a sender learns that nothing more will
        // arrive.
        if (!outlet_.link->alive.load()) {
            return false;
        }
        // The page reads the text as JSON (or, on some windows, as script):
        // only data that parses goes on, written again by us.
        Json message;
        try {
            message = Json::parse(json_message);
        } catch (const Json::exception&) {
            return false;
        }
        // Checked again on the main thread, because the window may close or a new page may commit
        // between send and delivery. A channel opened at generation 3 is dropped once a new load
        // has made it 4.
        outlet_.post([outlet = outlet_, generation = generation_, id = id_, text = json_text(message)] {
            if (!outlet.link->alive.load() || outlet.link->generation != generation) {
                return;
            }
            outlet.deliver(id, text);
        });
        return true;
    }

private:
    PageOutlet outlet_;
    std::uint64_t generation_;
    std::int64_t id_;
};

// The built-in command sets the shell registers, in this order. `tray` is
// not among them: its commands are not found although the table lists them.
constexpr std::string_view registered_sets[] = {"path",      "event", "window", "webview", "app",
                                                "resources", "image", "menu"};

// With the built-in prefix removed, "plugin:app|name" leaves "app|name", whose set is "app". A set
// that is not listed, or a command without '|', is reported as not found.
void run_builtin(const AppContext& context, const BuiltinHost& host, std::string_view command,
                 Responder& responder) {
    const std::string_view rest = command.substr(builtin_command_prefix.size());
    const std::string_view set = rest.substr(0, rest.find('|'));
    bool registered = false;
    for (const std::string_view name : registered_sets) {
        registered = registered || name == set;
    }
    if (!registered || rest.find('|') == std::string_view::npos) {
        responder.answer(std::unexpected(command_not_found_error(command)));
        return;
    }
    if (command == "plugin:window|close") {
        // As the title bar's close button does: the window goes, the loop ends.
        if (host.close_window) {
            host.close_window();
        }
        responder.answer(Json(nullptr));
    } else if (command == "plugin:app|name") {
        responder.answer(Json(context.config.product_name));
    } else if (command == "plugin:app|version") {
        responder.answer(Json(context.config.version));
    } else {
        // A command of a listed set that is not handled here gets "is not supported" rather than
        // "not found".
        responder.answer(std::unexpected(std::string(command) + " is not supported"));
    }
}

}  // namespace

bool is_under_origin(std::string_view origin, std::string_view uri) {
    if (origin.empty() || !uri.starts_with(origin)) {
        return false;
    }
    const std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<PageCallMessage, std::string> parse_page_call(std::string_view text) {
    const auto unreadable = [] { return std::unexpected(std::string("unreadable command call")); };
    Json call;
    try {
        call = Json::parse(text);
    } catch (const Json::exception&) {
        return unreadable();
    }
    if (!call.is_object()) {
        return unreadable();
    }
    const auto name = call.find("cmd");
    if (name == call.end() || !name->is_string()) {
        return unreadable();
    }
    PageCallMessage message;
    message.name = name->get<std::string>();
    // The id is optional, but an id that is present and not a valid page number makes the whole
    // call unreadable.
    if (const auto id = call.find("id"); id != call.end()) {
        message.id = page_number(*id);
        if (!message.id) {
            return unreadable();
        }
    }
    // Without args, the message keeps its default value for args.
    if (const auto args = call.find("args"); args != call.end()) {
        message.args = std::move(*args);
    }
    return message;
}

// Gives {"ok": value} for a result and {"error": text} for a rejection.
Json reply_message(const Answer& answer) {
    Json reply = Json::object();
    if (answer) {
        reply["ok"] = *answer;
    } else {
        reply["error"] = answer.error();
    }
    return reply;
}

std::string json_text(const Json& value) {
    // Compact output. Invalid UTF-8 in strings is replaced instead of throwing, so serialising
    // never fails on bad text.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::int64_t> channel_reference_id(const Json& reference) {
    // A reference must be an object with exactly one member, the channel key; extra members make
    // it no reference.
    if (!reference.is_object() || reference.size() != 1) {
        return std::nullopt;
    }
    const auto id = reference.find(channel_reference_key);
    if (id == reference.end()) {
        return std::nullopt;
    }
    return page_number(*id);
}

std::shared_ptr<Channel> open_page_channel(const PageOutlet& outlet, std::uint64_t generation,
                                           const Json& reference) {
    const auto id = channel_reference_id(reference);
    if (!id) {
        return nullptr;
    }
    return std::make_shared<OutletChannel>(outlet, generation, *id);
}

void route_page_call(const AppContext& context, const CommandHandler& handler, const BuiltinHost& host,
                     const CallSource& source, const PageOutlet& outlet, std::uint64_t generation,
                     PageCallMessage message, Responder responder) {
    // The permission table alone decides the route. Refused and built-in calls never reach the
    // dispatcher.
    switch (judge_call(context.permissions, message.name, source)) {
    case CallRoute::refused:
        responder.answer(std::unexpected(command_not_allowed_error(message.name)));
        return;
    case CallRoute::builtin:
        run_builtin(context, host, message.name, responder);
        return;
    case CallRoute::handler:
        break;
    }
    CommandCall call;
    call.name = std::move(message.name);
    call.args = std::move(message.args);
    call.responder = std::move(responder);
    // The dispatcher may open the channel on a worker, later: the page it
    // belongs to is the one that made this call.
    call.open_channel = [outlet, generation](const Json& reference) {
        return open_page_channel(outlet, generation, reference);
    };
    // A missing handler and a name the handler does not know give the same not-found error. The
    // responder now lives in call, so the answer goes through call.responder.
    if (!handler || !handler(call)) {
        call.responder.answer(std::unexpected(command_not_found_error(call.name)));
    }
}

}  // namespace orvel::shell

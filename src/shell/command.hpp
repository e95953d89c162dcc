// What our web-view shell hands the program's command dispatcher: one call of
// a page command, its responder, and the channels a page passes in its
// arguments. Free of any toolkit, so the dispatcher is tested in memory.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvel::shell {

using Json = nlohmann::ordered_json;
// A JSON value that resolves the page's call, or an error text that rejects it.
using Answer = std::expected<Json, std::string>;

// Answers one page call exactly once; later answers are ignored. Dropping it
// unanswered answers nothing.
class Responder {
public:
    Responder() = default;
    explicit Responder(std::function<void(Answer)> deliver);
    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void answer(Answer answer);
    bool answered() const { return !deliver_; }

private:
    std::function<void(Answer)> deliver_;
};

// Sends JSON messages to one page-side callback, in the order sent, from any
// thread. False when the message could not be handed over.
class Channel {
public:
    virtual ~Channel() = default;
    virtual bool send(std::string json_message) = 0;
};

struct CommandCall {
    std::string name;
    Json args;  // the object the page passed
    Responder responder;
    // Turns a channel reference found in `args` into a channel; null when the
    // value is not a channel reference of this page.
    std::function<std::shared_ptr<Channel>(const Json& reference)> open_channel;
};

// The dispatcher: takes the call (answering it now or later) and returns true,
// or returns false, leaving the call untouched, for a name it does not know.
using CommandHandler = std::function<bool(CommandCall& call)>;

// The shell's own error texts.
std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view why);
std::string command_not_found_error(std::string_view command);
std::string command_not_allowed_error(std::string_view command);

}  // namespace orvel::shell

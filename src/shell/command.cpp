#include "shell/command.hpp"

#include <utility>

namespace orvel::shell {

Responder::Responder(std::function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}

Responder::Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // An unanswered call that is overwritten is dropped, as when it goes out of scope.
        deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
}

Responder::~Responder() = default;

void Responder::answer(Answer answer) {
    // Take the delivery out before calling it, so that an answer given from
    // inside the delivery itself finds the responder already spent.
    auto deliver = std::exchange(deliver_, nullptr);
    if (deliver) {
        deliver(std::move(answer));
    }
}

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view why) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += why;
    return text;
}

std::string command_not_found_error(std::string_view command) {
    std::string text = "command ";
    text += command;
    text += " not found";
    return text;
}

std::string command_not_allowed_error(std::string_view command) {
    std::string text = "command ";
    text += command;
    text += " not allowed";
    return text;
}

}  // namespace orvel::shell

// The window test's program: the program's own windowed mode (its context,
// set-up thread and shell) with commands of the test's in place of the
// program's, and the stand-in loader embedded where the real one would be.
// What the page does to it comes from the stand-in's script.
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "app/windowed.hpp"
#include "platform/console.hpp"
#include "shell/application.hpp"

namespace {

using orvel::shell::CommandCall;
using orvel::shell::Json;
using orvel::shell::Responder;

std::atomic<int> calls_seen{0};
std::mutex held_mutex;
std::optional<Responder> held;

// Every answer comes from a worker thread, as the program's long commands
// answer: the shell must carry it back to the window's thread.
template <class F>
void on_worker(F work) {
    std::thread(std::move(work)).detach();
}

bool test_commands(CommandCall& call) {
    ++calls_seen;
    if (call.name == "list_apps") {
        on_worker([responder = std::move(call.responder), seen = calls_seen.load()]() mutable {
            responder.answer(Json{{"apps", Json::array({{{"id", "standin"}, {"installed", false}}})},
                                  {"calls_seen", seen}});
        });
    } else if (call.name == "count") {
        // `to` messages {"n": 0...} on the channel, then the answer.
        const auto channel = call.open_channel(call.args.value("onEvent", Json()));
        const int to = call.args.value("to", 0);
        on_worker([responder = std::move(call.responder), channel, to]() mutable {
            if (!channel) {
                responder.answer(std::unexpected(std::string("no channel")));
                return;
            }
            for (int n = 0; n < to; ++n) channel->send(Json{{"n", n}}.dump());
            responder.answer(Json(to));
        });
    } else if (call.name == "hold") {
        std::lock_guard lock(held_mutex);
        held = std::move(call.responder);
    } else if (call.name == "release") {
        std::optional<Responder> earlier;
        {
            std::lock_guard lock(held_mutex);
            earlier = std::exchange(held, std::nullopt);
        }
        on_worker([earlier = std::move(earlier), responder = std::move(call.responder)]() mutable {
            if (earlier) earlier->answer(Json("held"));
            responder.answer(Json("released"));
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    orvel::platform::reserve_standard_streams();
    auto context = orvel::build_window_context();
    if (!context) {
        orvel::platform::write_standard_error(context.error() + "\n");
        return 1;
    }
    return orvel::failed_window_start(orvel::shell::run_application(std::move(*context), &test_commands));
}

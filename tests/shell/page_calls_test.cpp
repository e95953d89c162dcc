// The page calls every window of the shell shares, in memory: the call
// message, the routing through the permission judgement, channels bound to
// the page that made the call, and the window thread's queue.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/page_calls.hpp"
#include "shell/ui_queue.hpp"

namespace orvel::shell {
namespace {

TEST(PageCall, ReadsTheBridgesMessage) {
    struct Case {
        std::string text;
        bool readable;
        std::optional<std::int64_t> id;
        std::string name;
        Json args;
    };
    // Ids must be positive integers no greater than 2^53 (9007199254740992). 2^53+1, zero, a
    // string and a fraction are rejected. So are a non-string cmd, a missing cmd, an array,
    // truncated JSON and empty text. A missing args becomes an empty object.
    const std::vector<Case> cases = {
        {R"({"cmd":"list_apps","args":{"lang":"ko"}})", true, std::nullopt, "list_apps", {{"lang", "ko"}}},
        {R"({"cmd":"list_apps"})", true, std::nullopt, "list_apps", Json::object()},
        {R"({"id":7,"cmd":"install","args":{}})", true, 7, "install", Json::object()},
        {R"({"id":9007199254740992,"cmd":"x"})", true, 9007199254740992, "x", Json::object()},
        {R"({"id":9007199254740993,"cmd":"x"})", false, std::nullopt, "", {}},
        {R"({"id":0,"cmd":"x"})", false, std::nullopt, "", {}},
        {R"({"id":"7","cmd":"x"})", false, std::nullopt, "", {}},
        {R"({"id":1.5,"cmd":"x"})", false, std::nullopt, "", {}},
        {R"({"cmd":3})", false, std::nullopt, "", {}},
        {R"({"args":{}})", false, std::nullopt, "", {}},
        {R"(["list_apps"])", false, std::nullopt, "", {}},
        {R"({"cmd":"list_apps")", false, std::nullopt, "", {}},
        {"", false, std::nullopt, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto call = parse_page_call(c.text);
        // ASSERT stops the test on a mismatch, before call is dereferenced below.
        ASSERT_EQ(call.has_value(), c.readable);
        if (!call) {
            EXPECT_EQ(call.error(), "unreadable command call");
            continue;
        }
        EXPECT_EQ(call->id, c.id);
        EXPECT_EQ(call->name, c.name);
        EXPECT_EQ(call->args, c.args);
    }
}

TEST(PageCall, RepliesAndChannelReferencesHaveTheBridgesShape) {
    // A success is wrapped under ok and a failure under error, with no other keys.
    EXPECT_EQ(json_text(reply_message(Json{{"a", 1}})), R"({"ok":{"a":1}})");
    EXPECT_EQ(json_text(reply_message(Json(nullptr))), R"({"ok":null})");
    EXPECT_EQ(json_text(reply_message(std::unexpected(std::string("blocked")))), R"({"error":"blocked"})");
    // Text that is not UTF-8 still reaches the page, with U+FFFD in its place.
    EXPECT_EQ(json_text(Json("a\xff")), "\"a\xef\xbf\xbd\"");

    // Only an object whose sole key is __orvelChannel, holding a positive integer, is a reference.
    // Zero, a string id, a bare number, an extra key or another key name all give nullopt.
    EXPECT_EQ(channel_reference_id(Json{{"__orvelChannel", 3}}), 3);
    for (const Json& other : {Json{{"__orvelChannel", 0}}, Json{{"__orvelChannel", "3"}}, Json(3),
                              Json{{"__orvelChannel", 3}, {"x", 1}}, Json{{"channel", 3}}}) {
        EXPECT_EQ(channel_reference_id(other), std::nullopt) << other.dump();
    }
}

TEST(PageCall, OnlyOurOwnOriginIsOurs) {
    // Matches are the origin followed by end of text, '/', '?' or '#'.
    for (const std::string_view uri : {"orvel://app", "orvel://app/", "orvel://app/index.html", "orvel://app?x",
                                       "orvel://app#top"}) {
        EXPECT_TRUE(is_under_origin("orvel://app", uri)) << uri;
    }
    // A longer host such as apple or app.evil fails, as do a prefix with another scheme, a
    // truncated origin and unrelated URIs.
    for (const std::string_view uri : {"orvel://apple/", "orvel://app.evil/", "https://orvel://app/", "orvel:/",
                                       "", "about:blank"}) {
        EXPECT_FALSE(is_under_origin("orvel://app", uri)) << uri;
    }
    // An empty origin matches nothing.
    EXPECT_FALSE(is_under_origin("", "anything"));
}

// A window stand-in: what the window's thread would run, run when the test
// says so, and what reached the page.
struct TestWindow {
    // Work the outlet posted, held until run_posted; it stands in for the window thread's queue.
    std::deque<std::function<void()>> posted;
    // Channel id and text for each message that reached the page, in delivery order.
    std::vector<std::pair<std::int64_t, std::string>> delivered;
    PageOutlet outlet;
    bool closed = false;

    // The outlet's lambdas capture this, so a TestWindow must not be copied or moved after
    // construction.
    TestWindow() {
        outlet.link = std::make_shared<PageLink>();
        outlet.post = [this](std::function<void()> work) { posted.push_back(std::move(work)); };
        outlet.deliver = [this](std::int64_t id, const std::string& text) { delivered.emplace_back(id, text); };
    }
    // Loops until the deque is empty, so work posted while draining also runs in the same call.
    void run_posted() {
        while (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
        }
    }
};

// Grants each named command through a Grant entry added under its name. The product name and
// version here are what plugin:app|name and plugin:app|version must answer.
AppContext context_granting(std::vector<std::string> commands) {
    AppContext context;
    context.config.product_name = "orvel Setup";
    context.config.version = "0.2.0";
    for (const std::string& command : commands) {
        context.permissions.allowed[command].push_back(Grant{true, {}, {"main"}, {}});
    }
    return context;
}

CallSource own_page() {
    return CallSource{true, "orvel://app/index.html", "main", "main"};
}

struct Routed {
    std::optional<Answer> answer;
    std::vector<std::string> handled;
};

// Runs one call through route_page_call. It records the answer and each command name that reached
// the handler. The handler, if given, decides whether the call is taken; without one the recorder
// returns false. The page's current generation is passed as the caller's.
Routed route(const AppContext& context, TestWindow& window, const CallSource& source, std::string text,
             const CommandHandler& handler = {}) {
    Routed routed;
    auto call = parse_page_call(text);
    EXPECT_TRUE(call) << text;
    // The host's one callback marks the window closed, so tests can see whether close reached it.
    const BuiltinHost host{[&window] { window.closed = true; }};
    CommandHandler recording = [&](CommandCall& c) {
        routed.handled.push_back(c.name);
        return handler ? handler(c) : false;
    };
    // The Responder stores the answer in routed. The callers check it right after the return, so
    // these calls must be answered before route_page_call returns.
    route_page_call(context, recording, host, source, window.outlet, window.outlet.link->generation,
                    std::move(*call), Responder([&routed](Answer answer) { routed.answer = std::move(answer); }));
    return routed;
}

TEST(PageCall, RoutesEachCallByItsPermission) {
    const AppContext context =
        context_granting({"plugin:window|close", "plugin:app|name", "plugin:app|version", "plugin:window|title",
                          "plugin:tray|new"});
    const CallSource remote{false, "https://elsewhere.example/", "main", "main"};
    struct Case {
        CallSource source;
        std::string call;
        Answer answer;
        bool reaches_handler;
    };
    // name and version answer from the config without reaching the handler. Granted but
    // unsupported title and tray commands each get their own error. An ungranted command is not
    // allowed, and a remote page is refused even for granted commands. Only an unknown plain
    // command reaches the handler, which declines it, so it ends as not found.
    const std::vector<Case> cases = {
        {own_page(), R"({"cmd":"plugin:app|name"})", Json("orvel Setup"), false},
        {own_page(), R"({"cmd":"plugin:app|version"})", Json("0.2.0"), false},
        {own_page(), R"({"cmd":"plugin:window|title"})",
         std::unexpected(std::string("plugin:window|title is not supported")), false},
        {own_page(), R"({"cmd":"plugin:tray|new"})", std::unexpected(command_not_found_error("plugin:tray|new")),
         false},
        {own_page(), R"({"cmd":"plugin:window|minimize"})",
         std::unexpected(command_not_allowed_error("plugin:window|minimize")), false},
        {remote, R"({"cmd":"plugin:app|name"})", std::unexpected(command_not_allowed_error("plugin:app|name")),
         false},
        {remote, R"({"cmd":"list_apps"})", std::unexpected(command_not_allowed_error("list_apps")), false},
        {own_page(), R"({"cmd":"no_such_command"})", std::unexpected(command_not_found_error("no_such_command")),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call + " from " + c.source.url);
        TestWindow window;
        const Routed routed = route(context, window, c.source, c.call);
        ASSERT_TRUE(routed.answer);
        EXPECT_EQ(*routed.answer, c.answer);
        EXPECT_EQ(!routed.handled.empty(), c.reaches_handler);
        EXPECT_FALSE(window.closed);
    }

    TestWindow window;
    // close is the one built-in that acts through the host, and then it answers null.
    const Routed closed = route(context, window, own_page(), R"({"cmd":"plugin:window|close"})");
    EXPECT_TRUE(window.closed);
    ASSERT_TRUE(closed.answer);
    EXPECT_EQ(*closed.answer, Answer(Json(nullptr)));
}

// Channels carry JSON data only, in order, and only to the page that made the
// call: once another page is shown or the window has gone, they deliver
// nothing.
TEST(PageCall, ChannelsBelongToThePageThatMadeTheCall) {
    const AppContext context = context_granting({});
    TestWindow window;
    std::shared_ptr<Channel> channel;
    // Opens the channel from onEvent and checks that a string id opens nothing. It answers at
    // once, so the channel outlives the call that opened it.
    const CommandHandler handler = [&](CommandCall& call) {
        channel = call.open_channel(call.args["onEvent"]);
        EXPECT_EQ(call.open_channel(Json{{"__orvelChannel", "1"}}), nullptr);
        call.responder.answer(Json(nullptr));
        return true;
    };
    const Routed routed =
        route(context, window, own_page(), R"({"cmd":"install","args":{"onEvent":{"__orvelChannel":4}}})", handler);
    ASSERT_EQ(routed.handled, std::vector<std::string>{"install"});
    ASSERT_TRUE(channel);

    // Sends are posted, not delivered. Valid JSON is accepted and reformatted compactly; text that
    // is not JSON is refused with false.
    EXPECT_TRUE(channel->send(R"({ "kind" : "progress", "id":"pdf" })"));
    EXPECT_FALSE(channel->send("alert(1)"));
    EXPECT_TRUE(channel->send(R"({"kind":"done","id":"pdf"})"));
    EXPECT_TRUE(window.delivered.empty()) << "delivered off the window's thread";
    window.run_posted();
    // Compact form: the spaces in the first message are gone in what was delivered.
    const std::vector<std::pair<std::int64_t, std::string>> first_page = {
        {4, R"({"kind":"progress","id":"pdf"})"}, {4, R"({"kind":"done","id":"pdf"})"}};
    EXPECT_EQ(window.delivered, first_page);

    // Sent for the first page, delivered after the next one was committed.
    EXPECT_TRUE(channel->send(R"({"kind":"late"})"));
    // The generation is bumped after the send but before the posted work runs. The late message is
    // then dropped, so the generation counts at delivery, not at send.
    ++window.outlet.link->generation;
    window.run_posted();
    EXPECT_EQ(window.delivered, first_page);

    // Once the link is no longer alive, send returns false and posts nothing.
    window.outlet.link->alive = false;
    EXPECT_FALSE(channel->send(R"({"kind":"after"})"));
    EXPECT_TRUE(window.posted.empty());
}

TEST(UiQueue, RunsWorkFromAnotherThreadInOrderOnTheWindowsThread) {
    std::mutex mutex;
    std::condition_variable woken;
    int wakes_waiting = 0;
    // Every wake raises a counter under the mutex and signals, so the loop below can sleep until
    // at least one wake is pending.
    UiQueue queue([&] {
        std::lock_guard lock(mutex);
        ++wakes_waiting;
        woken.notify_one();
    });
    constexpr int count = 10'000;
    std::vector<int> seen;
    const std::thread::id window_thread = std::this_thread::get_id();
    bool all_on_window_thread = true;
    std::thread worker([&] {
        for (int i = 0; i < count; ++i) {
            // seen and all_on_window_thread are touched only by work run from run_pending on this
            // thread, so they need no lock.
            queue.post([&, i] {
                seen.push_back(i);
                all_on_window_thread = all_on_window_thread && std::this_thread::get_id() == window_thread;
            });
        }
    });
    // The window's loop: sleep until woken, then run what is there.
    while (true) {
        {
            std::unique_lock lock(mutex);
            woken.wait(lock, [&] { return wakes_waiting > 0; });
            // Consumes one pending wake, then runs everything queued so far.
            --wakes_waiting;
        }
        queue.run_pending();
        std::lock_guard lock(mutex);
        // Stops only when all work has run and no wake is pending, so a wake from the last posts
        // is not left behind.
        if (seen.size() == count && wakes_waiting == 0) {
            break;
        }
    }
    worker.join();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(seen[i], i);
    }
    EXPECT_TRUE(all_on_window_thread);
}

TEST(UiQueue, NeverRunsWorkOnTheSpot) {
    int wakes = 0;
    UiQueue queue([&] { ++wakes; });
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("first");
        // Posted from inside the queue's own work: waits for the next round.
        queue.post([&] { order.push_back("third"); });
        order.push_back("second");
    });
    queue.post([&] { order.push_back("also first round"); });
    EXPECT_TRUE(order.empty());
    // A second post before run_pending adds no wake, because the queue is already waiting to run.
    EXPECT_EQ(wakes, 1) << "one wake serves every post until the queue runs";
    queue.run_pending();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "also first round"}));
    // The post made inside the first round's work started a new round and woke the queue again.
    EXPECT_EQ(wakes, 2);
    queue.run_pending();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "also first round", "third"}));
}

}  // namespace
}  // namespace orvel::shell

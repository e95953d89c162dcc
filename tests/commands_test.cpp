// The page-command dispatcher, launch and open_url, the install command's
// channel, and the shell pieces they stand on (responder, worker pool).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "install/commands.hpp"
#include "commands_support/fixtures.hpp"
#include "install_support/scratch.hpp"
#include "commands_support/page_call.hpp"
#include "install/maker.hpp"
#include "shell/command.hpp"
#include "shell/task_pool.hpp"
#include "support/loopback_server.hpp"
#include "support/test_deadline.hpp"

namespace orvel {
namespace {

using shell::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Yields the first answer's error text. When there is no answer or the answer succeeded, it yields
// a marker string instead, so a wrong outcome fails the comparison rather than throwing.
std::string error_of(const test::Settled& settled) {
    const auto answer = settled.transcript->answer();
    if (!answer || answer->has_value()) {
        return "<no error answer>";
    }
    return answer->error();
}

// True only when the first answer is a success holding JSON null.
bool answered_null(const test::Settled& settled) {
    const auto answer = settled.transcript->answer();
    return answer && answer->has_value() && answer->value().is_null();
}

// ---------------------------------------------------------------- responder

TEST(Responder, DeliversOnlyTheFirstAnswer) {
    std::vector<shell::Answer> delivered;
    shell::Responder responder([&](shell::Answer answer) { delivered.push_back(std::move(answer)); });
    EXPECT_FALSE(responder.answered());
    responder.answer(Json(1));
    // This late error answer must be dropped: answered() turned true with the first answer, and
    // only Json(1) reaches the delivery function.
    responder.answer(std::unexpected(std::string("late")));
    EXPECT_TRUE(responder.answered());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].value(), Json(1));
}

TEST(Responder, MovedOrDroppedResponderAnswersNothingTwice) {
    int deliveries = 0;
    {
        shell::Responder first([&](shell::Answer) { ++deliveries; });
        shell::Responder second(std::move(first));
        first.answer(Json(nullptr));  // spent by the move: no delivery
        EXPECT_EQ(deliveries, 0);
        // third starts empty and takes over second's delivery by move assignment; of its two
        // answers only the first is delivered.
        shell::Responder third;
        third = std::move(second);
        third.answer(Json(nullptr));
        third.answer(Json(nullptr));
    }
    // One delivery across the three responders, because the moved-from ones deliver nothing.
    EXPECT_EQ(deliveries, 1);

    // Destroying a responder that was never answered delivers nothing either.
    bool dropped_delivered = false;
    { shell::Responder unanswered([&](shell::Answer) { dropped_delivered = true; }); }
    EXPECT_FALSE(dropped_delivered);
}

TEST(Responder, AnswerGivenFromInsideTheDeliveryIsIgnored) {
    int deliveries = 0;
    shell::Responder* self = nullptr;
    shell::Responder responder([&](shell::Answer) {
        ++deliveries;
        self->answer(Json(2));
    });
    // self is set after construction because the delivery function needs the responder's own
    // address; its nested answer(2) must not cause a second delivery.
    self = &responder;
    responder.answer(Json(1));
    EXPECT_EQ(deliveries, 1);
}

TEST(ShellErrors, NameTheCommandAndTheKey) {
    // Argument errors quote both key and command in backticks, while the not-found and not-allowed
    // forms quote nothing.
    EXPECT_EQ(shell::invalid_argument_error("list_apps", "lang", "expected a string"),
              "invalid args `lang` for command `list_apps`: expected a string");
    EXPECT_EQ(shell::command_not_found_error("List_apps"), "command List_apps not found");
    EXPECT_EQ(shell::command_not_allowed_error("install"), "command install not allowed");
}

// ---------------------------------------------------------------- task pool

TEST(TaskPool, RunsTasksSideBySideOnItsOwnThreads) {
    // Each of the four tasks waits until all four are inside at once, which can only happen when
    // four workers run them side by side.
    constexpr std::size_t workers = 4;
    auto pool = std::make_unique<shell::TaskPool>(workers);
    std::mutex mutex;
    std::condition_variable all_in;
    std::size_t inside = 0;
    std::vector<std::thread::id> threads;
    std::size_t met = 0;
    for (std::size_t i = 0; i < workers; ++i) {
        pool->post([&] {
            std::unique_lock lock(mutex);
            ++inside;
            threads.push_back(std::this_thread::get_id());
            // Wakes the other tasks and the test thread so each recounts.
            all_in.notify_all();
            // Only succeeds when every task is running at the same time.
            if (all_in.wait_until(lock, test::test_deadline(), [&] { return inside == workers; })) {
                ++met;
            }
        });
    }
    {
        // Closing drops tasks not yet started, so first let all of them start.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(all_in.wait_until(lock, test::test_deadline(), [&] { return inside == workers; }));
    }
    pool.reset();  // waits for the running tasks
    EXPECT_EQ(met, workers);
    std::sort(threads.begin(), threads.end());
    // After sorting, unique leaves the end unchanged only when all four thread ids differ.
    EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end());
    EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
}

TEST(TaskPool, ClosingDropsWaitingTasksAndWaitsForTheRunningOne) {
    // With one worker, the first task holds it on the gate, so the second can only wait in the
    // queue.
    auto pool = std::make_unique<shell::TaskPool>(1);
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_future<void> gate_open = gate.get_future().share();
    std::atomic<bool> first_finished{false};
    std::atomic<bool> second_ran{false};
    // token lives only in the second task's capture, so watch expires exactly when that queued
    // task is destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;

    pool->post([&, gate_open] {
        started.set_value();
        gate_open.wait();
        first_finished = true;
    });
    pool->post([&second_ran, token = std::move(token)] { second_ran = true; });
    // Waits until the first task runs, so the second is surely queued and not running.
    started.get_future().wait();

    // reset blocks until the running task ends, and that needs this thread to open the gate, so
    // reset runs on its own thread.
    std::thread closer([&] { pool.reset(); });
    // The waiting task is released unrun while the running one still holds its worker.
    while (!watch.expired() && std::chrono::steady_clock::now() < test::test_deadline()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(watch.expired());
    // The queued task was released while the first was still blocked on the gate.
    EXPECT_FALSE(first_finished.load());
    gate.set_value();
    closer.join();
    EXPECT_TRUE(first_finished.load());
    // The dropped task never ran, even after the worker became free.
    EXPECT_FALSE(second_ran.load());
}

TEST(TaskPool, ThrowingTaskLeavesTheWorkerServing) {
    shell::TaskPool pool(1);
    std::promise<int> after;
    // The exception does not end the worker: the next task still runs and sets 7.
    pool.post([] { throw std::runtime_error("boom"); });
    pool.post([&] { after.set_value(7); });
    auto result = after.get_future();
    ASSERT_EQ(result.wait_until(test::test_deadline()), std::future_status::ready);
    EXPECT_EQ(result.get(), 7);
}

// ---------------------------------------------------------------- dispatch

TEST(Dispatcher, UnknownNamesAreLeftToTheShellUntouched) {
    // Near misses of real names: changed case, surrounding blanks, hyphen or camel case, a
    // trailing newline, "launch" followed by a NUL byte (kept by the length-7 constructor), the
    // empty name and a plugin-style name.
    for (const std::string& name : std::vector<std::string>{"List_apps", "list_apps ", " launch", "LAUNCH", "open-url", "openUrl",
                                   "install\n", std::string("launch\0", 7), "", "plugin:window|close"}) {
        SCOPED_TRACE(name);
        const Json args = {{"id", "pdf"}, {"url", maker::home_page_prefix()}, {"lang", "en"}};
        test::PageCall page = test::make_page_call(name, args);
        // A call that is not taken keeps its name, its args and its unanswered responder exactly
        // as given.
        EXPECT_FALSE(invoke_handler(page.call));
        EXPECT_EQ(page.call.name, name);
        EXPECT_EQ(page.call.args, args);
        ASSERT_FALSE(page.call.responder.answered());
        // The responder is still live: the shell answers with its own error.
        page.call.responder.answer(std::unexpected(shell::command_not_found_error(name)));
        // Because the responder was left live, the test's own answer is the single one recorded.
        EXPECT_EQ(page.transcript->answer_count(), 1u);
    }
}

// A channel that holds every message until the test lets it through.
class GateChannel : public shell::Channel {
public:
    explicit GateChannel(std::shared_ptr<test::Transcript> transcript) : transcript_(std::move(transcript)) {}
    // send marks itself waiting and wakes wait_until_waiting, then blocks until open(); the
    // message enters the transcript only after that.
    bool send(std::string json_message) override {
        {
            std::unique_lock lock(mutex_);
            waiting_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        transcript_->add_message(std::move(json_message));
        return true;
    }
    // False when no send arrived within the test's time limit.
    bool wait_until_waiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_until(lock, test::test_deadline(), [this] { return waiting_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<test::Transcript> transcript_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool open_ = false;
};

TEST(Dispatcher, InstallReturnsAtOnceAndAnswersFromAWorker) {
    auto transcript = std::make_shared<test::Transcript>();
    auto gate = std::make_shared<GateChannel>(transcript);
    shell::CommandCall call;
    call.name = "install";
    call.args = {{"ids", {"nope"}}, {"onEvent", test::channel_reference(1)}};
    call.responder = shell::Responder([transcript](shell::Answer answer) { transcript->add_answer(std::move(answer)); });
    // Every reference gets the gate, so the handler's only event blocks inside it.
    call.open_channel = [gate](const Json&) -> std::shared_ptr<shell::Channel> { return gate; };

    ASSERT_TRUE(invoke_handler(call));
    // The call now belongs to the task, which is stuck in the channel.
    EXPECT_TRUE(call.responder.answered());
    ASSERT_TRUE(gate->wait_until_waiting());
    // No answer exists while the event is held, because the answer follows the event.
    EXPECT_EQ(transcript->answer_count(), 0u);
    gate->open();
    ASSERT_TRUE(transcript->wait_for_answer());

    const auto entries = transcript->entries();
    ASSERT_EQ(entries.size(), 2u);
    // The unknown id yields one failed event, recorded before the answer.
    EXPECT_EQ(entries[0].message, R"({"kind":"failed","id":"nope","message":"unknown app"})");
    EXPECT_EQ(entries[1].kind, test::TranscriptEntry::Kind::answer);
    // The answer was delivered on a worker thread, not on the caller's.
    EXPECT_NE(entries[1].thread, std::this_thread::get_id());
}

// ---------------------------------------------------------------- install command

TEST(InstallCommand, ArgumentsThatCannotBeReadAreRejectedBeforeAnyEvent) {
    // Each case breaks one argument. The error must quote that key and the command in backticks,
    // with no event sent and exactly one answer.
    struct Case {
        const char* what;
        Json args;
        const char* key;
    };
    const Json channel = test::channel_reference(3);
    // A wrongly cased onevent counts as a missing onEvent, and arguments that are not an object
    // are reported against ids.
    const std::vector<Case> cases = {
        {"ids missing", {{"onEvent", channel}}, "ids"},
        {"ids as one text", {{"ids", "pdf"}, {"onEvent", channel}}, "ids"},
        {"ids holding a number", {{"ids", {"pdf", 1}}, {"onEvent", channel}}, "ids"},
        {"ids holding null", {{"ids", {nullptr}}, {"onEvent", channel}}, "ids"},
        {"ids as an object", {{"ids", {{"pdf", true}}}, {"onEvent", channel}}, "ids"},
        {"onEvent missing", {{"ids", {"pdf"}}}, "onEvent"},
        {"onEvent null", {{"ids", {"pdf"}}, {"onEvent", nullptr}}, "onEvent"},
        {"onEvent not a channel", {{"ids", {"pdf"}}, {"onEvent", "callback"}}, "onEvent"},
        {"onEvent key in other case", {{"ids", {"pdf"}}, {"onevent", channel}}, "onEvent"},
        {"arguments not an object", Json::array({"pdf"}), "ids"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Settled settled = test::invoke_and_wait("install", c.args);
        ASSERT_TRUE(settled.taken);
        const std::string error = error_of(settled);
        EXPECT_THAT(error, HasSubstr(std::string("`") + c.key + "`"));
        EXPECT_THAT(error, HasSubstr("`install`"));
        EXPECT_THAT(settled.transcript->messages(), IsEmpty());
        EXPECT_EQ(settled.transcript->answer_count(), 1u);
    }
}

TEST(InstallCommand, SendsEveryAppsEventsThenAnswersNull) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        std::vector<std::string> messages;
    };
    // No ids gives the null answer alone; ids pass through as given, case and duplicates kept, one
    // failed event each, in order.
    const std::vector<Case> cases = {
        {"no ids", {}, {}},
        {"an id the catalogue lacks", {"foo"}, {R"({"kind":"failed","id":"foo","message":"unknown app"})"}},
        {"ids kept as given, in order, twice",
         {"PDF", "foo", "PDF"},
         {R"({"kind":"failed","id":"PDF","message":"unknown app"})",
          R"({"kind":"failed","id":"foo","message":"unknown app"})",
          R"({"kind":"failed","id":"PDF","message":"unknown app"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Settled settled =
            test::invoke_and_wait("install", {{"ids", c.ids}, {"onEvent", test::channel_reference(9)}});
        ASSERT_TRUE(settled.taken);
        const auto entries = settled.transcript->entries();
        // One entry per expected message plus the final answer.
        ASSERT_EQ(entries.size(), c.messages.size() + 1);
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            EXPECT_EQ(entries[i].kind, test::TranscriptEntry::Kind::message);
            EXPECT_EQ(entries[i].message, c.messages[i]);
        }
        EXPECT_TRUE(answered_null(settled));
        EXPECT_EQ(entries.back().kind, test::TranscriptEntry::Kind::answer);
    }
}

TEST(InstallCommand, ChannelThatRefusesMessagesLosesOnlyTheMessages) {
    // Two unknown ids with a channel that refuses every send.
    test::PageCall page = test::make_page_call(
        "install", {{"ids", {"foo", "bar"}}, {"onEvent", test::channel_reference(2)}}, /*channel_accepts=*/false);
    ASSERT_TRUE(invoke_handler(page.call));
    ASSERT_TRUE(page.transcript->wait_for_answer());
    // Both events were still attempted and none recorded, yet the call still succeeds with null.
    EXPECT_EQ(page.channel->attempts(), 2u);
    EXPECT_THAT(page.transcript->messages(), IsEmpty());
    const auto answer = page.transcript->answer();
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_TRUE(answer->value().is_null());
}

TEST(InstallEventJson, KindFirstThenTheVariantsFieldsCompactly) {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::vector<std::pair<InstallEvent, std::string>> cases = {
        {ProgressEvent{"pdf", 300, 600}, R"({"kind":"progress","id":"pdf","received":300,"total":600})"},
        {ProgressEvent{"pdf", most, most},
         R"({"kind":"progress","id":"pdf","received":18446744073709551615,"total":18446744073709551615})"},
        {VerifyingEvent{"image"}, R"({"kind":"verifying","id":"image"})"},
        {InstallingEvent{"image"}, R"({"kind":"installing","id":"image"})"},
        {DoneEvent{"pdf", "1.4.2"}, R"({"kind":"done","id":"pdf","version":"1.4.2"})"},
        {FailedEvent{"pdf", "verify: signature mismatch"},
         R"({"kind":"failed","id":"pdf","message":"verify: signature mismatch"})"},
        {FailedEvent{"a\"b", "line\none\ttab \\ \x01 \xc2\xb7"},
         "{\"kind\":\"failed\",\"id\":\"a\\\"b\",\"message\":\"line\\none\\ttab \\\\ \\u0001 \xc2\xb7\"}"},
        // A system text that is not UTF-8 still reaches the page.
        {FailedEvent{"pdf", "bad \xff byte"}, "{\"kind\":\"failed\",\"id\":\"pdf\",\"message\":\"bad \xef\xbf\xbd byte\"}"},
    };
    for (const auto& [event, expected] : cases) {
        EXPECT_EQ(install_event_json(event), expected);
    }
}

// ---------------------------------------------------------------- launch and open_url

// A fake desktop opener first on PATH and an empty registry folder.
class DesktopCommands : public ::testing::Test {
protected:
    // Members initialize in declaration order, so dir_ exists before log_ and env_ use its path;
    // the folders themselves are created in the body.
    DesktopCommands()
        : log_(dir_.path() / "opener.log"),
          env_({{"PATH", (dir_.path() / "bin").string()}, {"ORVEL_REGISTRY_DIR", (dir_.path() / "reg").string()}}) {
        std::filesystem::create_directories(dir_.path() / "bin");
        std::filesystem::create_directories(dir_.path() / "reg");
        test::write_fake_opener(dir_.path() / "bin", log_);
    }

    void register_apps(const std::vector<test::Registration>& registrations) {
        test::write_registrations(dir_.path() / "reg" / "apps.reg", registrations);
    }

    // Every argument the opener was started with, once every started opener
    // has finished: a refused call that started one would show up here.
    std::vector<std::string> opened_arguments() {
        // A failed wait is recorded, but the log is still read.
        EXPECT_TRUE(test::wait_until_no_children());
        std::vector<std::string> arguments;
        for (const auto& start : test::read_opener_log(log_)) {
            // Each start had exactly one argument, so text with spaces or quotes reached the
            // opener as a single argv entry.
            EXPECT_EQ(start.argc, 1) << start.argument;
            arguments.push_back(start.argument);
        }
        // Sorted so the order in which openers started does not matter.
        std::sort(arguments.begin(), arguments.end());
        return arguments;
    }

    test::ScratchDir dir_;
    std::filesystem::path log_;
    test::ScopedEnv env_;
};

TEST_F(DesktopCommands, OpenUrlPassesOnlyTheMakersPagesUnchanged) {
    const std::string prefix(maker::home_page_prefix());
    ASSERT_TRUE(prefix.starts_with("https://") && prefix.ends_with("/"));
    const std::string host_part = prefix.substr(0, prefix.size() - 1);  // without the final "/"
    std::string upper = prefix;
    // An all-upper-case copy, which is blocked below because matching is case-sensitive.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    struct Case {
        std::string url;
        bool opens;
    };
    // Only the exact prefix and paths under it open, with query, fragment, blanks, quotes and
    // shell characters kept. Plain http, the bare host, a longer host, a port, user info, a
    // leading blank and the empty string are all blocked.
    const std::vector<Case> cases = {
        {prefix, true},
        {prefix + "help/install?lang=ko&x=%20#top", true},
        {prefix + "a b \"quoted\" 'single' $HOME `cmd`", true},
        {upper, false},
        {"http://" + prefix.substr(8), false},
        {host_part, false},
        {host_part + "x/", false},
        {host_part + ".evil.test/", false},
        {host_part + ":8443/", false},
        {host_part + "@evil.test/", false},
        {" " + prefix, false},
        {"", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const test::Settled settled = test::invoke_and_wait("open_url", {{"url", c.url}});
        ASSERT_TRUE(settled.taken);
        if (c.opens) {
            EXPECT_TRUE(answered_null(settled));
            expected.push_back(c.url);
        } else {
            // Every refusal gives the same error text.
            EXPECT_EQ(error_of(settled), "blocked");
        }
    }
    std::sort(expected.begin(), expected.end());
    // Exactly the allowed URLs reached the opener, each once.
    EXPECT_THAT(opened_arguments(), ElementsAreArray(expected));
}

TEST_F(DesktopCommands, LaunchOpensTheRegisteredExecutableOnly) {
    // The image icon value quotes an .EXE path and adds an icon index, while the pdf one names
    // only an .ico file.
    register_apps({
        {"{image}", "orvel Image 2.1", "2.1.0", R"("/opt/orvel image/Orvel Image.EXE",0)"},
        {"DarvoPDF", "Darvo PDF", "1.4.0", R"(/opt/darvo/darvo.ico)"},
    });
    // Id lookup is exact: a different case or a trailing blank is unknown.
    EXPECT_EQ(error_of(test::invoke_and_wait("launch", {{"id", "PDF"}})), "unknown app");
    EXPECT_EQ(error_of(test::invoke_and_wait("launch", {{"id", "pdf "}})), "unknown app");
    // Registered, but its icon names no executable.
    EXPECT_EQ(error_of(test::invoke_and_wait("launch", {{"id", "pdf"}})), "not installed");
    // image launches because its icon names an executable.
    EXPECT_TRUE(answered_null(test::invoke_and_wait("launch", {{"id", "image"}})));

    // The opener got the path without its quotes or icon index, spaces kept, as one argument.
    EXPECT_THAT(opened_arguments(), ElementsAre("/opt/orvel image/Orvel Image.EXE"));
}

TEST_F(DesktopCommands, LaunchOfAnUnregisteredAppIsNotInstalled) {
    // With an empty registry, known ids answer not installed and nothing starts.
    EXPECT_EQ(error_of(test::invoke_and_wait("launch", {{"id", "pdf"}})), "not installed");
    EXPECT_EQ(error_of(test::invoke_and_wait("launch", {{"id", "image"}})), "not installed");
    EXPECT_THAT(opened_arguments(), IsEmpty());
}

TEST_F(DesktopCommands, UnreadableArgumentIsRejectedAndNothingStarts) {
    // pdf is registered with an executable, so only the argument errors stop these calls.
    register_apps({{"DarvoPDF", "Darvo PDF", "1.4.0", "/opt/darvo/Darvo.exe"}});
    const std::string url(maker::home_page_prefix());
    struct Case {
        const char* command;
        const char* key;
        Json args;
    };
    // Wrong types, wrong key case and non-object arguments for both commands; each error must
    // quote the key and the command.
    const std::vector<Case> cases = {
        {"launch", "id", Json::object()},
        {"launch", "id", {{"id", 7}}},
        {"launch", "id", {{"id", nullptr}}},
        {"launch", "id", {{"id", {"pdf"}}}},
        {"launch", "id", {{"Id", "pdf"}}},
        {"launch", "id", Json::array({"pdf"})},
        {"open_url", "url", Json::object()},
        {"open_url", "url", {{"url", 1}}},
        {"open_url", "url", {{"url", {{"href", url}}}}},
        {"open_url", "url", {{"URL", url}}},
        {"open_url", "url", Json(url)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const test::Settled settled = test::invoke_and_wait(c.command, c.args);
        ASSERT_TRUE(settled.taken);
        const std::string error = error_of(settled);
        EXPECT_THAT(error, HasSubstr(std::string("`") + c.key + "`"));
        EXPECT_THAT(error, HasSubstr(std::string("`") + c.command + "`"));
    }
    EXPECT_THAT(opened_arguments(), IsEmpty());
}

TEST_F(DesktopCommands, MissingOpenerIsTheStartError) {
    // PATH now holds only the registry folder, which has no xdg-open. The error is the program
    // name plus the system's message, the same for both commands.
    test::ScopedEnv no_opener({{"PATH", (dir_.path() / "reg").string()}});
    register_apps({{"DarvoPDF", "Darvo PDF", "1.4.0", "/opt/darvo/Darvo.exe"}});
    EXPECT_EQ(error_of(test::invoke_and_wait("launch", {{"id", "pdf"}})), "xdg-open: No such file or directory");
    EXPECT_EQ(error_of(test::invoke_and_wait("open_url", {{"url", maker::home_page_prefix()}})),
              "xdg-open: No such file or directory");
}

}  // namespace
}  // namespace orvel

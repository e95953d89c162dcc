// The Windows window, the real shell, through the stand-in for WebView2: the
// test program (window_program_main.cpp) carries the stand-in loader where
// orvel-setup.exe carries Microsoft's, the stand-in plays a page from a script
// and writes down what the shell did, and the checks read that transcript.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct WindowRun {
    int exit_code = -1;
    std::string standard_error;
    std::vector<Json> events;
};

// Runs the test program with the stand-in playing `steps`. The test runs
// with a Korean locale (LC_ALL, which Wine makes the user's interface
// language), so the web view's language is seen to follow it.
WindowRun run_window(const test::ScratchFolder& scratch, const std::vector<Json>& steps) {
    const fs::path script = scratch.path() / L"script.jsonl";
    const fs::path transcript = scratch.path() / L"transcript.jsonl";
    const fs::path err = scratch.path() / L"stderr.txt";
    std::string lines;
    for (const Json& step : steps) lines += step.dump() + "\n";
    test::write_bytes(script, lines);

    WindowRun run;
    {
        const test::ScopedEnvironment script_variable(L"ORVEL_STANDIN_SCRIPT", script.wstring());
        const test::ScopedEnvironment transcript_variable(L"ORVEL_STANDIN_TRANSCRIPT", transcript.wstring());
        const HANDLE err_handle = test::open_file(err, GENERIC_WRITE, CREATE_ALWAYS, true);
        const test::ScopedStdHandle redirected(STD_ERROR_HANDLE, err_handle);
        const auto ran = platform::run_and_wait(test::own_folder() / L"orvel-window-test-program.exe", {});
        CloseHandle(err_handle);
        EXPECT_TRUE(ran) << ran.error();
        run.exit_code = ran.value_or(-1);
    }
    run.standard_error = test::read_text(err);
    std::string text = test::read_text(transcript);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        run.events.push_back(Json::parse(text.substr(at, end - at)));
        at = end + 1;
    }
    return run;
}

std::vector<Json> named(const std::vector<Json>& events, std::string_view name) {
    std::vector<Json> found;
    for (const Json& event : events) {
        if (event.value("event", "") == name) found.push_back(event);
    }
    return found;
}

// The answer the page got for call `id`, if any.
std::optional<Json> answer_for(const std::vector<Json>& events, int id) {
    for (const Json& event : named(events, "to-page")) {
        const Json& message = event["message"];
        if (message.contains("id") && message["id"] == id) return message;
    }
    return std::nullopt;
}

Json post(std::string_view source, int id, std::string_view command, Json args = Json::object()) {
    return {{"do", "post"},
            {"source", source},
            {"text", Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump()}};
}
Json await(int id) { return {{"do", "await"}, {"id", id}}; }

constexpr std::string_view own_page = "orvel://app/index.html";

std::string page_file(const char* name) {
    return test::read_text(fs::path(L"Z:" ORVEL_SOURCE_DIR_W L"/ui") / name);
}

// The policy's hash of the page script: over its text with LF line ends.
std::string script_hash() {
    std::string script = page_file("app.js");
    std::string lf;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (!(script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n')) lf += script[i];
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

// One run of the whole page: what a page does to the shell, in order.
class WindowThroughStandin : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchFolder();
        Json stream_args = {{"to", 10000}, {"onEvent", {{"__orvelChannel", 1}}}};
        run_ = new WindowRun(run_window(
            *scratch_,
            {
                {{"do", "request"}, {"uri", "orvel://app/"}},
                {{"do", "request"}, {"uri", "orvel://app/app.js"}},
                {{"do", "request"}, {"uri", "orvel://app/style.css"}},
                {{"do", "request"}, {"uri", "orvel://app/nowhere?x=1#y"}},
                {{"do", "request"}, {"uri", "orvel://app/app.js?v=2"}},
                {{"do", "request"}, {"uri", "orvel://other/app.js"}},
                {{"do", "request"}, {"uri", "https://elsewhere.example/app.js"}},
                // Calls from anywhere but our own page go unanswered and
                // never reach the commands (list_apps counts what reached it).
                post("https://elsewhere.example/", 1, "list_apps"),
                post("orvel://app.elsewhere.example/index.html", 2, "list_apps"),
                post("orvel://appx/", 3, "list_apps"),
                post("about:blank", 4, "plugin:app|name"),
                // Our page, but not the bridge's JSON text.
                {{"do", "post"}, {"source", own_page}, {"value", {{"id", 5}, {"cmd", "list_apps"}}}},
                post(own_page, 6, "list_apps"),
                await(6),
                post(own_page, 7, "plugin:window|set_size", {{"width", 10}}),
                await(7),
                post(own_page, 8, "plugin:app|name"),
                await(8),
                post(own_page, 9, "count", stream_args),
                await(9),
                {{"do", "navigate"}, {"uri", "https://elsewhere.example/"}},
                {{"do", "navigate"}, {"uri", "https://elsewhere.example/frame"}, {"frame", true}},
                {{"do", "navigate"}, {"uri", "orvel://app/index.html"}, {"frame", true}},
                {{"do", "new-window"}, {"uri", "https://elsewhere.example/"}},
                {{"do", "permission"}, {"uri", own_page}},
                // A call left open while another page replaces this one: its
                // answer must not reach the new page.
                post(own_page, 10, "hold"),
                {{"do", "navigate"}, {"uri", own_page}},
                post(own_page, 11, "release"),
                await(11),
                {{"do", "dpi-change"}, {"dpi", 72}},
                post(own_page, 12, "plugin:window|close"),
            }));
    }
    static void TearDownTestSuite() {
        delete run_;
        delete scratch_;
    }

    static const std::vector<Json>& events() { return run_->events; }

    static inline test::ScratchFolder* scratch_ = nullptr;
    static inline WindowRun* run_ = nullptr;
};

TEST_F(WindowThroughStandin, ThePageClosesTheWindowAndTheProgramEndsWithZero) {
    EXPECT_EQ(run_->exit_code, 0);
    EXPECT_EQ(run_->standard_error, "");
    // Everything on the window's thread, and nothing the bridge should not need.
    for (const char* wrong : {"wrong-thread", "stand-in-failure", "execute-script", "to-page-as-string"}) {
        EXPECT_EQ(named(events(), wrong).size(), 0u) << wrong;
    }
}

TEST_F(WindowThroughStandin, EnvironmentGetsTheLanguageAndOurScheme) {
    const auto environment = named(events(), "environment");
    ASSERT_EQ(environment.size(), 1u);
    const Json& options = environment[0]["options"];
    EXPECT_EQ(options["language"], "ko-KR");
    EXPECT_EQ(options["arguments"], "");
    EXPECT_EQ(options["schemes"], Json::parse(R"([{"name": "orvel", "secure": true, "authority": true,
                                                   "allowed_origins": ["orvel://app"]}])"));
    EXPECT_EQ(environment[0]["browser_folder"], nullptr);

    PWSTR local = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local), S_OK);
    const std::string expected = test::narrow(local) + "\\example.orvel.setup\\WebView2";
    CoTaskMemFree(local);
    EXPECT_EQ(environment[0]["user_data_folder"], expected);
}

TEST_F(WindowThroughStandin, WindowFromTheConfiguration) {
    const auto window = named(events(), "window");
    ASSERT_EQ(window.size(), 1u);
    // Wine's screen is at 96 DPI: the page area is the configured size itself.
    EXPECT_EQ(window[0]["dpi"], 96);
    EXPECT_EQ(window[0]["client_width"], 560);
    EXPECT_EQ(window[0]["client_height"], 660);
    // Centred, give or take the rounding of an odd size.
    EXPECT_LE(std::abs(window[0]["off_centre_x"].get<int>()), 1) << window[0];
    EXPECT_LE(std::abs(window[0]["off_centre_y"].get<int>()), 1) << window[0];
    EXPECT_EQ(window[0]["title"], "orvel Setup");
    EXPECT_EQ(window[0]["visible"], true);
    EXPECT_EQ(window[0]["resizable"], false);
    EXPECT_EQ(window[0]["maximizable"], false);
    EXPECT_EQ(window[0]["big_icon"], true);
    EXPECT_EQ(window[0]["small_icon"], true);
}

// The web view follows the window to a monitor of another scale. At 75 %,
// since Wine's screen (1024 by 768) cannot hold the window at 150 %.
TEST_F(WindowThroughStandin, WebViewFollowsTheWindowsScale) {
    // The web view's bounds as the shell set them, up to the change of scale
    // (the shell handles it before the stand-in goes on).
    std::vector<Json> bounds;
    bool changed = false;
    for (const Json& event : events()) {
        changed = changed || event.value("event", "") == "dpi-changed";
        if (!changed && event.value("event", "") == "bounds") bounds.push_back(event);
    }
    ASSERT_TRUE(changed);
    ASSERT_GE(bounds.size(), 2u);
    EXPECT_EQ(bounds.front()["width"], 560);
    EXPECT_EQ(bounds.front()["height"], 660);
    EXPECT_EQ(bounds.back()["width"], 420);
    EXPECT_EQ(bounds.back()["height"], 495);
}

TEST_F(WindowThroughStandin, BridgeIsInBeforeThePageIsOpened) {
    std::vector<std::string> order;
    for (const Json& event : events()) {
        const std::string name = event.value("event", "");
        if (name == "add-script" || name == "script-added" || name == "navigate") order.push_back(name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"add-script", "script-added", "navigate"}));
    const auto added = named(events(), "add-script");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]["carrier"], true);
    EXPECT_EQ(added[0]["defines_shell"], true);
    const auto navigate = named(events(), "navigate");
    ASSERT_EQ(navigate.size(), 1u);
    EXPECT_EQ(navigate[0]["uri"], "orvel://app/index.html");
    EXPECT_EQ(navigate[0]["bridge_ready"], true);
    // Only these three differ from the runtime's defaults.
    EXPECT_EQ(navigate[0]["settings"], Json::parse(R"({"AreDevToolsEnabled": false, "AreHostObjectsAllowed": false,
                                                      "IsZoomControlEnabled": false})"));
    EXPECT_EQ(named(events(), "filter"), (std::vector<Json>{{{"event", "filter"}, {"uri", "orvel://app/*"},
                                                                {"all", true}}}));
}

TEST_F(WindowThroughStandin, PageAndFallbacksServedWithTheirPolicy) {
    const std::string policy_hash = script_hash();
    struct Case {
        std::string uri;
        int status;
        std::string file;  // "" for no body
        std::string type;
        bool policy;
    };
    const Case cases[] = {
        {"orvel://app/index.html", 200, "index.html", "text/html; charset=utf-8", true},  // the first load
        {"orvel://app/", 200, "index.html", "text/html; charset=utf-8", true},
        {"orvel://app/app.js", 200, "app.js", "text/javascript; charset=utf-8", false},
        {"orvel://app/style.css", 200, "style.css", "text/css; charset=utf-8", false},
        {"orvel://app/nowhere?x=1#y", 200, "index.html", "text/html; charset=utf-8", true},
        {"orvel://app/app.js?v=2", 200, "app.js", "text/javascript; charset=utf-8", false},
    };
    const auto responses = named(events(), "response");
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.uri);
        const Json* found = nullptr;
        for (const Json& response : responses) {
            if (response["uri"] == expected.uri) found = &response;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ((*found)["answered"], true);
        EXPECT_EQ((*found)["status"], expected.status);
        EXPECT_EQ((*found)["body"], page_file(expected.file.c_str()));
        const Json& headers = (*found)["headers"];
        EXPECT_EQ(headers.value("Content-Type", ""), expected.type);
        if (expected.policy) {
            const std::string policy = headers.value("Content-Security-Policy", "");
            EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
            EXPECT_NE(policy.find(policy_hash), std::string::npos) << policy;
        } else {
            EXPECT_FALSE(headers.contains("Content-Security-Policy"));
        }
    }
    // Other hosts of the scheme and other schemes are not ours to answer:
    // the engine never asks us, and the scheme has no way out to a network.
    for (const char* other : {"orvel://other/app.js", "https://elsewhere.example/app.js"}) {
        bool seen = false;
        for (const Json& response : responses) {
            if (response["uri"] == other) {
                seen = true;
                EXPECT_EQ(response["answered"], false) << other;
            }
        }
        EXPECT_TRUE(seen) << other;
    }
}

TEST_F(WindowThroughStandin, OnlyOwnPageCallsAreAnsweredAndJudged) {
    for (int ignored : {1, 2, 3, 4, 5}) {
        EXPECT_FALSE(answer_for(events(), ignored)) << ignored;
    }
    const auto listed = answer_for(events(), 6);
    ASSERT_TRUE(listed);
    // The first call the commands saw: none of the ignored ones got there.
    EXPECT_EQ((*listed)["ok"]["calls_seen"], 1);
    EXPECT_EQ((*listed)["ok"]["apps"][0]["id"], "standin");
    EXPECT_EQ(answer_for(events(), 7), (Json{{"id", 7}, {"error", "command plugin:window|set_size not allowed"}}));
    EXPECT_EQ(answer_for(events(), 8), (Json{{"id", 8}, {"ok", "orvel Setup"}}));
}

TEST_F(WindowThroughStandin, ChannelFromAWorkerArrivesInOrderOnTheWindowsThread) {
    int next = 0;
    bool answered = false;
    for (const Json& event : named(events(), "to-page")) {
        const Json& message = event["message"];
        if (message.contains("channel")) {
            ASSERT_FALSE(answered) << "a message after the call's answer";
            ASSERT_EQ(message, (Json{{"channel", 1}, {"message", {{"n", next}}}})) << "message " << next;
            ++next;
        } else if (message.value("id", 0) == 9) {
            answered = true;
            EXPECT_EQ(message, (Json{{"id", 9}, {"ok", 10000}}));
        }
        EXPECT_EQ(event["window_thread"], true);
    }
    EXPECT_EQ(next, 10000);
    EXPECT_TRUE(answered);
}

TEST_F(WindowThroughStandin, NavigationsWindowsAndPermissionsKeptToOurPage) {
    const auto navigations = named(events(), "navigation");
    const auto outcome = [&navigations](std::string_view uri, bool frame) -> std::optional<bool> {
        std::optional<bool> cancelled;
        for (const Json& navigation : navigations) {
            if (navigation["uri"] == uri && navigation["frame"] == frame) cancelled = navigation["cancelled"];
        }
        return cancelled;
    };
    EXPECT_EQ(outcome("https://elsewhere.example/", false), true);
    EXPECT_EQ(outcome("https://elsewhere.example/frame", true), true);
    EXPECT_EQ(outcome("orvel://app/index.html", true), false);
    EXPECT_EQ(outcome("orvel://app/index.html", false), false);

    const auto windows = named(events(), "new-window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["opened"], false);
    const auto permissions = named(events(), "permission");
    ASSERT_EQ(permissions.size(), 1u);
    EXPECT_EQ(permissions[0]["state"], "deny");
}

TEST_F(WindowThroughStandin, AnswerForAReplacedPageIsDropped) {
    EXPECT_FALSE(answer_for(events(), 10));
    EXPECT_EQ(answer_for(events(), 11), (Json{{"id", 11}, {"ok", "released"}}));
}

// The title bar's close button ends the program as the page's Close does.
TEST(WindowThroughStandinClosed, ClosingTheWindowEndsWithZero) {
    const test::ScratchFolder scratch;
    const WindowRun run = run_window(scratch, {{{"do", "close-window"}}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(named(run.events, "navigate").size(), 1u);
}

}  // namespace
}  // namespace orvel

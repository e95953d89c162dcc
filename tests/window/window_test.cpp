// The shell in the real web engine, under the test's X display: the page
// host runs our shell with a scripted backend, and the program itself is
// started and looked at from outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"
#include "support/test_ca.hpp"
#include "support/test_deadline.hpp"
#include "support/test_files.hpp"
#include "x_window.hpp"

namespace orvel::window_test {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using test::EnvChanges;
using test::make_temp_dir;
using test::ProgramResult;
using test::ProgramRun;
using test::RunningProgram;
using test::StdoutMode;
using test::test_deadline;
using test::time_left;
using test::write_file;

// What a page host or the program may take past the test's deadline to report
// before it is stopped; the host's own waits end at the deadline.
constexpr auto report_grace = 10s;

// The page host's report: the probe's return value, the calls its scripted backend received, and
// whether the page closed its window.
struct HostRun {
    Json result;
    Json calls;
    bool closed = false;
};

// Without proxies, a request the engine made would reach our loopback
// servers, so "no request arrived" means the engine made none.
EnvChanges host_env(EnvChanges more = {}) {
    // Each proxy variable is removed in both spellings. The caller's changes come after these
    // removals; the click test erases a removal before it adds a proxy of its own, so no name
    // appears twice.
    EnvChanges env = {{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                      {"HTTPS_PROXY", std::nullopt}, {"all_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt}};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// Writes the scenario and probe into a fresh directory, then runs the page host with them and the
// test's absolute deadline in epoch milliseconds, and parses its standard output as a JSON report.
// A non-zero status, including a run stopped after the grace period, or output that is not JSON,
// becomes an error string that holds both output streams.
std::expected<HostRun, std::string> run_host(const Json& scenario, const std::string& probe,
                                             std::vector<std::string> extra = {}, EnvChanges env = {}) {
    const std::string dir = make_temp_dir();
    write_file(dir + "/scenario.json", scenario.dump());
    write_file(dir + "/probe.js", probe);
    std::vector<std::string> args = {"--scenario", dir + "/scenario.json", "--probe", dir + "/probe.js", "--deadline",
                                     std::to_string(test::test_deadline_epoch_ms())};
    args.insert(args.end(), extra.begin(), extra.end());
    auto finished = test::run_program(
        {.program = ORVEL_PAGE_HOST, .args = std::move(args), .env = host_env(std::move(env)), .grace = report_grace});
    if (!finished) {
        return std::unexpected(finished.error());
    }
    if (finished->exit_code != 0) {
        return std::unexpected("page host status " + std::to_string(finished->exit_code) +
                               (finished->timed_out ? " (did not finish in time)" : "") + ": " +
                               finished->standard_output + finished->standard_error);
    }
    Json report;
    try {
        report = Json::parse(finished->standard_output);
    } catch (const Json::exception&) {
        return std::unexpected("page host printed no report: " + finished->standard_output + finished->standard_error);
    }
    // value() gives null, null and false for missing keys, so a report without calls yields null
    // calls rather than an exception.
    return HostRun{report.value("result", Json()), report.value("calls", Json()), report.value("closed", false)};
}

// A page of our own for the shell's tests, independent of the program's page.
std::string write_site(const std::map<std::string, std::string>& files) {
    // A name may contain slashes, so its parent directories are made before the file is written.
    const std::string dir = make_temp_dir();
    for (const auto& [name, text] : files) {
        std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
        write_file(dir + "/" + name, text);
    }
    return dir;
}

// A minimal page that loads app.js at the end of the body; the shell tests pair it with an empty
// app.js.
const char* const plain_document =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>t</title></head>"
    "<body><p id=\"p\">page</p><script src=\"app.js\"></script></body></html>\n";

// For probes: a pause, and a wait for a state that lasts as long as the test's
// time limit (testDeadline, set by the page host) allows.
const char* const wait_helpers =
    "const sleep = (ms) => new Promise((r) => setTimeout(r, ms));\n"
    "const until = async (test, what) => {\n"
    "  while (!test()) {\n"
    "    if (Date.now() > testDeadline) throw new Error(`timed out waiting for ${what}`);\n"
    "    await sleep(10);\n"
    "  }\n"
    "};\n";

// ---- Policy -------------------------------------------------------------------

TEST(ShellPolicy, IsEnforcedByTheEngine) {
    // The fallback answers every path, so request_count counts each request the engine made to
    // this server.
    test::LoopbackServer server;
    server.set_fallback([](const test::RecordedRequest&) { return test::text_response("<p>elsewhere</p>"); });
    const std::string elsewhere = server.url("/");
    // app.js runs first, from the head, to hear every violation of the document.
    // (A refused frame is reported by its origin only.)
    const std::string site = write_site({
        {"index.html",
         "<!doctype html>\n<html><head><meta charset=\"utf-8\"><script src=\"app.js\"></script></head><body>\n"
         "<script>window.inlineRan = true;</script>\n"
         "<p id=\"styled\" style=\"color: rgb(1, 2, 3)\">styled</p>\n"
         "<img id=\"data\" src=\"data:image/png;base64,"
         "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\">\n"
         "<img id=\"own\" src=\"dot.svg\">\n"
         "<img id=\"remote\" src=\"https://orvel.example/logo.png\">\n"
         "<img id=\"loopback\" src=\"" + elsewhere + "logo.png\">\n"
         "<iframe id=\"frame\" src=\"" + elsewhere + "frame.html\"></iframe>\n"
         "</body></html>\n"},
        {"app.js",
         "window.violations = [];\r\n"
         "document.addEventListener('securitypolicyviolation', (e) =>\r\n"
         "  window.violations.push(e.effectiveDirective + ' ' + e.blockedURI));\r\n"},
        {"dot.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"2\"></svg>"},
    });
    // Each string is matched as a substring of some reported violation. The frame entry drops the
    // trailing '/' of elsewhere, e.g. a URL ending in ':8080/' becomes one ending in ':8080'.
    const std::vector<std::string> expected_violations = {
        "img-src https://orvel.example/logo.png", "img-src " + elsewhere + "logo.png",
        "frame-src " + elsewhere.substr(0, elsewhere.size() - 1), "connect-src " + elsewhere + "data",
        "script-src-elem inline"};
    // The engine reports violations as it meets them; the probe waits for every
    // one the page must cause rather than for a fixed while.
    const std::string probe = std::string(wait_helpers) +
                              "const fetched = await fetch('" + elsewhere +
                              "data').then(() => 'fetched', () => 'refused');\n"
                              "const expected = " + Json(expected_violations).dump() + ";\n"
                              "await until(() => expected.every((v) => window.violations.some((seen) => "
                              "seen.includes(v))), 'every expected violation');\n"
                              "const width = (id) => document.getElementById(id).naturalWidth;\n"
                              "return { inlineRan: window.inlineRan === true, fetched,\n"
                              "  color: getComputedStyle(document.getElementById('styled')).color,\n"
                              "  data: width('data'), own: width('own'), remote: width('remote'),\n"
                              "  loopback: width('loopback'), violations: window.violations.sort() };";
    // The scenario is empty because the probe makes no bridge calls.
    const auto run = run_host(Json::object(), probe, {"--assets-dir", site});
    ASSERT_TRUE(run) << run.error();
    const Json& r = run->result;
    // The inline script is refused while the inline style attribute still applies. The data: image
    // and the page's own SVG load with widths 1 and 3, and both outside images stay at 0.
    EXPECT_EQ(r["inlineRan"], false);
    EXPECT_EQ(r["color"], "rgb(1, 2, 3)");
    EXPECT_EQ(r["data"], 1);
    EXPECT_EQ(r["own"], 3);
    EXPECT_EQ(r["remote"], 0);
    EXPECT_EQ(r["loopback"], 0);
    EXPECT_EQ(r["fetched"], "refused");
    const std::string violations = r["violations"].dump();
    for (const std::string& expected : expected_violations) {
        EXPECT_NE(violations.find(expected), std::string::npos) << expected << " in " << violations;
    }
    // Zero requests shows that the refused fetch, images and frame never left the engine; host_env
    // removed every proxy, so nothing could have gone elsewhere.
    EXPECT_EQ(server.request_count(), 0u);
}

// ---- Serving the program's page -------------------------------------------------

TEST(ShellServing, AnswersEveryPathWithTheDocumentAndHashesTheScriptAsServed) {
    // Fetches several paths and compares each with /index.html. It then computes the SHA-256 of
    // app.js with CRLF turned into LF, base64-encoded in the form a CSP hash source takes.
    const std::string probe = R"js(
const get = async (path) => {
  const response = await fetch(path);
  return { type: response.headers.get('content-type'), policy: response.headers.get('content-security-policy'),
           text: await response.text() };
};
const doc = await get('/index.html');
const others = {};
for (const path of ['/', '/index', '/nothing.js', '/deeper/path/', '/index.html?x=1']) {
  const got = await get(path);
  others[path] = got.text === doc.text && got.type === doc.type;
}
const script = await get('/app.js');
const style = await get('/style.css');
const lf = new TextEncoder().encode(script.text.replaceAll('\r\n', '\n'));
const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', lf));
const hash = "'sha256-" + btoa(String.fromCharCode(...digest)) + "'";
return { docType: doc.type, policy: doc.policy, others, scriptType: script.type, styleType: style.type,
         scriptHasCrLf: script.text.includes('\r\n'), hash, scriptPolicy: script.policy,
         width: innerWidth, height: innerHeight, title: document.title,
         scriptRan: document.documentElement.lang !== '' };
)js";
    // With no --assets-dir, the program's own page is served; list_apps is scripted to answer an
    // empty list.
    const auto run = run_host(Json{{"list_apps", {{"answer", Json::array()}}}}, probe);
    ASSERT_TRUE(run) << run.error();
    const Json& r = run->result;
    EXPECT_EQ(r["docType"], "text/html; charset=utf-8");
    EXPECT_EQ(r["scriptType"], "text/javascript; charset=utf-8");
    EXPECT_EQ(r["styleType"], "text/css; charset=utf-8");
    for (const auto& [path, same] : r["others"].items()) {
        EXPECT_EQ(same, true) << path;
    }
    // The script arrives with CRLF line ends, while the expected hash in the policy below is the
    // one the probe computed after turning them into LF.
    EXPECT_EQ(r["scriptHasCrLf"], true);
    EXPECT_EQ(r["policy"], "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' " +
                               r["hash"].get<std::string>());
    // Only the document carries the policy header; the script's response has none.
    EXPECT_TRUE(r["scriptPolicy"].is_null());
    // The viewport matches the 560 by 660 window that the program test checks from outside.
    EXPECT_EQ(r["width"], 560);
    EXPECT_EQ(r["height"], 660);
    EXPECT_EQ(r["title"], "orvel Setup");
    EXPECT_EQ(r["scriptRan"], true);
}

// ---- The bridge and the permission table ---------------------------------------

TEST(ShellBridge, JudgesEachCallAgainstThePermissionTable) {
    const std::string site = write_site({{"index.html", plain_document}, {"app.js", ""}});
    // Each pair is a command name and the expected outcome: 'ok ' plus the answer, or 'error '
    // plus the rejection. Prefixed names that are allowed answer, known but disallowed ones give
    // 'not allowed', unknown ones 'not found'. Names are case-sensitive, so 'Close', 'versionx'
    // and 'List_apps' match nothing allowed.
    const Json cases = Json::array({
        Json::array({"plugin:app|name", "ok orvel Setup"}),
        Json::array({"plugin:app|version", "ok 0.2.0"}),
        Json::array({"launch", "ok scripted"}),
        Json::array({"open_url", "error blocked"}),
        Json::array({"plugin:window|set_size", "error command plugin:window|set_size not allowed"}),
        Json::array({"plugin:window|create", "error command plugin:window|create not allowed"}),
        Json::array({"plugin:window|Close", "error command plugin:window|Close not allowed"}),
        Json::array({"plugin:app|versionx", "error command plugin:app|versionx not allowed"}),
        Json::array({"plugin:tray|new", "error command plugin:tray|new not found"}),
        Json::array({"plugin:window|title", "error plugin:window|title is not supported"}),
        Json::array({"List_apps", "error command List_apps not found"}),
    });
    const std::string probe = "const cases = " + cases.dump() + R"js(;
const seen = {};
for (const [name] of cases) {
  seen[name] = await window.shell.invoke(name, { id: 'pdf' }).then((v) => 'ok ' + v, (e) => 'error ' + e);
}
return seen;
)js";
    // launch answers 'scripted' and open_url rejects with 'blocked'; other plain names have no
    // script.
    const Json scenario = {{"launch", {{"answer", "scripted"}}}, {"open_url", {{"error", "blocked"}}}};
    const auto run = run_host(scenario, probe, {"--assets-dir", site});
    ASSERT_TRUE(run) << run.error();
    for (const Json& c : cases) {
        EXPECT_EQ(run->result[c[0].get<std::string>()], c[1]) << c[0];
    }
    // Only the plain names reached the backend, with the page's arguments.
    EXPECT_EQ(run->calls, Json::parse(R"([{"name":"launch","args":{"id":"pdf"}},{"name":"open_url","args":{"id":"pdf"}},
                                           {"name":"List_apps","args":{"id":"pdf"}}])"));
    // No case closes the window.
    EXPECT_FALSE(run->closed);
}

TEST(ShellBridge, DeliversChannelMessagesInOrderBeforeTheAnswer) {
    const std::string site = write_site({{"index.html", plain_document}, {"app.js", ""}});
    Json messages = Json::array();
    // 200 numbered progress messages. Every 50th (n = 0, 50, 100, 150) waits 5 ms first, so the
    // order must hold across delays.
    for (int i = 0; i < 200; ++i) {
        messages.push_back({{"delay_ms", i % 50 == 0 ? 5 : 0}, {"message", {{"kind", "progress"}, {"n", i}}}});
    }
    // install answers null after it has sent all its messages.
    const Json scenario = {{"install", {{"messages", messages}, {"answer", nullptr}}}};
    const std::string probe = R"js(
const channel = new window.shell.Channel();
const got = [];
channel.onmessage = (m) => got.push(m.n);
const answer = await window.shell.invoke('install', { ids: ['pdf'], onEvent: channel });
const atAnswer = got.length;
const inOrder = got.every((n, i) => n === i);
const notAChannel = await window.shell.invoke('install', { ids: [], onEvent: { __orvelChannel: 'x' } })
  .then(() => 'resolved', (e) => e);
return { answer, atAnswer, inOrder, notAChannel };
)js";
    const auto run = run_host(scenario, probe, {"--assets-dir", site});
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->result["answer"].is_null());
    // atAnswer of 200 means every message arrived before the answer's promise resolved.
    EXPECT_EQ(run->result["atAnswer"], 200);
    EXPECT_EQ(run->result["inOrder"], true);
    // An object that only imitates a channel's marker is refused with an argument error.
    EXPECT_EQ(run->result["notAChannel"], "invalid args `onEvent` for command `install`: not a channel");
    ASSERT_GE(run->calls.size(), 1u);
    // The backend records the channel argument as the string 'channel' rather than as the page's
    // object.
    EXPECT_EQ(run->calls[0], Json::parse(R"({"name":"install","args":{"ids":["pdf"],"onEvent":"channel"}})"));
}

TEST(ShellBridge, ThePageClosesItsWindow) {
    const std::string site = write_site({{"index.html", plain_document}, {"app.js", ""}});
    // The first run only checks that close exists, so the window must stay open; the second run
    // calls it.
    const auto kept = run_host(Json::object(), "return typeof window.shell.currentWindow.close;", {"--assets-dir", site});
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->result, "function");
    EXPECT_FALSE(kept->closed);

    const auto closed = run_host(Json::object(), "return await window.shell.currentWindow.close();",
                                 {"--assets-dir", site});
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(closed->result.is_null());
    // close resolves with null, and the host reports the window closed.
    EXPECT_TRUE(closed->closed);
}

// ---- Navigation ----------------------------------------------------------------

TEST(ShellNavigation, KeepsOtherOriginsOutOfTheWindowAndItsFrames) {
    test::LoopbackServer server;
    server.set_fallback([](const test::RecordedRequest&) { return test::text_response("<p>elsewhere</p>"); });
    const std::string site = write_site({
        {"index.html", plain_document},
        {"app.js", ""},
        {"inner.html", "<!doctype html><p id=\"inner\">inner</p>"},
    });
    // The outside address is a loopback URL; any load of it would show up in request_count.
    const std::string elsewhere = server.url("/page.html");
    // The refusals leave nothing to wait for: the probe gives the engine a
    // while to go wrong, and a slower machine can only make the check weaker.
    const std::string probe = std::string(wait_helpers) + "const elsewhere = '" + elsewhere + "';\n" + R"js(
const frame = document.createElement('iframe');
document.body.append(frame);
frame.src = '/inner.html';
await new Promise((r) => { frame.onload = r; });
const ownFrame = frame.contentDocument && frame.contentDocument.getElementById('inner') !== null;
frame.src = elsewhere;
await sleep(500);
const opened = window.open(elsewhere);
const link = document.createElement('a');
link.href = elsewhere;
link.target = '_blank';
document.body.append(link);
link.click();
location.href = elsewhere;
await sleep(800);
return { ownFrame, frameStillOurs: frame.contentDocument !== null, opened: opened === null,
         href: location.href, shell: typeof window.shell };
)js";
    const auto run = run_host(Json::object(), probe, {"--assets-dir", site});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->result["ownFrame"], true);
    EXPECT_EQ(run->result["frameStillOurs"], true);
    EXPECT_EQ(run->result["opened"], true);
    EXPECT_EQ(run->result["href"], "orvel://app/index.html");
    EXPECT_EQ(run->result["shell"], "object");
    // No request arrived, so the engine never even fetched the outside page.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(ShellNavigation, LoadsNoOtherAddressAndGivesItNoBridge) {
    test::LoopbackServer server;
    // The outside page would try to post to the bridge's handler; empty calls show that no such
    // message got through.
    server.set_fallback([](const test::RecordedRequest&) {
        return test::text_response("<script>window.webkit.messageHandlers.orvel.postMessage('{}')</script>");
    });
    // An http page, another host under the app's own scheme, and a data: URL, each passed as the
    // start address.
    for (const std::string& url : {server.url("/page.html"), std::string("orvel://elsewhere/index.html"),
                                   std::string("data:text/html,<p>data</p>")}) {
        const auto run = run_host(Json{{"list_apps", {{"answer", Json::array()}}}},
                                  "return { href: location.href, shell: typeof window.shell };", {"--url", url});
        ASSERT_TRUE(run) << url << ": " << run.error();
        // The window ends up somewhere other than the requested address, and without window.shell.
        EXPECT_NE(run->result["href"], url) << url;
        EXPECT_EQ(run->result["shell"], "undefined") << url;
        EXPECT_EQ(run->calls, Json::array()) << url;
    }
    EXPECT_EQ(server.request_count(), 0u);
}

// ---- Nothing kept ------------------------------------------------------------------

TEST(ShellStorage, WritesNothingUnderTheUsersHome) {
    // A fresh directory as HOME, with every XDG directory variable removed, so anything the engine
    // stored would land under it.
    const std::string home = make_temp_dir();
    const std::string probe = "localStorage.setItem('k', 'v'); sessionStorage.setItem('k', 'v');\n"
                              "document.cookie = 'k=v';\n"
                              "await caches.open('c').then((c) => c.put('/x', new Response('x'))).catch(() => {});\n"
                              "return localStorage.getItem('k');";
    const auto run = run_host(Json{{"list_apps", {{"answer", Json::array()}}}}, probe, {},
                              {{"HOME", home}, {"XDG_CACHE_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
                               {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}});
    ASSERT_TRUE(run) << run.error();
    // Storage still works within the run: localStorage returns the value just set.
    EXPECT_EQ(run->result, "v");
    std::vector<std::string> files;
    // Directories may exist; only files count as something kept.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path().string());
        }
    }
    EXPECT_TRUE(files.empty()) << files.front();
}

// ---- Preferred language ----------------------------------------------------------

TEST(ShellLanguage, FollowsTheUsersLocaleUnlessTold) {
    // Each case gives locale variables, extra page host arguments and the navigator.language
    // expected.
    const struct {
        EnvChanges env;
        std::vector<std::string> args;
        const char* language;
    } cases[] = {
        {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "ko_KR.UTF-8"}}, {}, "ko-KR"},
        {{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "C.UTF-8"}}, {}, "en-US"},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "ko_KR.UTF-8"}}, {}, "en-US"},
        {{{"LANG", "C.UTF-8"}}, {"--lang", "ko"}, "ko"},
    };
    const std::string site = write_site({{"index.html", plain_document}, {"app.js", ""}});
    // LC_ALL overrides LANG (third case), a C locale gives en-US, and --lang wins over the
    // environment.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--assets-dir", site};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = run_host(Json::object(), "return navigator.language;", args, c.env);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->result, c.language) << c.language;
    }
}

// ---- The program -------------------------------------------------------------------

// The program's window once it is there, while the program runs and the test
// has time left.
std::optional<TopLevel> wait_for_window(RunningProgram& program) {
    // Checks every 50 ms by the program's pid and the window title, and gives up once the program
    // has ended or the deadline has passed.
    while (std::chrono::steady_clock::now() < test_deadline() && program.still_running()) {
        if (auto window = find_top_level(program.pid(), "orvel Setup")) {
            return window;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(Program, OpensItsFixedCentredWindowAndEndsWithStatusZeroWhenClosed) {
    // Runs once with no arguments and once with --install; both must open the same window.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--install"}}) {
        auto program = RunningProgram::start({.program = ORVEL_PROGRAM, .args = args, .env = host_env()});
        ASSERT_TRUE(program) << program.error();
        const auto window = wait_for_window(*program);
        ASSERT_TRUE(window.has_value()) << "no window; arguments: " << args.size();
        EXPECT_EQ(window->width, 560);
        EXPECT_EQ(window->height, 660);
        // Centred, e.g. on a 1280-wide screen x is (1280 - 560) / 2 = 360.
        EXPECT_EQ(window->x, (window->screen_width - 560) / 2);
        EXPECT_EQ(window->y, (window->screen_height - 660) / 2);
        // Equal minimum and maximum size hints make the window fixed in size, which is also why it
        // offers no maximize.
        ASSERT_TRUE(window->min_size && window->max_size);
        EXPECT_EQ(*window->min_size, (std::pair{560, 660}));
        EXPECT_EQ(*window->max_size, (std::pair{560, 660}));
        EXPECT_FALSE(window->offers_maximize);
        EXPECT_TRUE(window->offers_minimize);
        EXPECT_TRUE(window->offers_close);
        EXPECT_GE(window->icon_width, 32);
        // Still up once the page has had time to load.
        std::this_thread::sleep_for(700ms);
        // The program must survive its page loading, not just the window's appearing.
        EXPECT_TRUE(program->still_running());

        // Asks for the window to close as a user would. The program must then end by itself with
        // status 0 within the test's remaining time.
        ASSERT_TRUE(request_close(window->id));
        const auto finished = program->wait(time_left());
        ASSERT_TRUE(finished.has_value()) << "the program kept running after its window closed";
        EXPECT_EQ(finished->exit_code, 0) << finished->standard_error;
    }
}

// A virtual X display of this test's own, so that a click lands on our window
// and never on a window of another test running beside it on the shared one.
class PrivateDisplay {
public:
    PrivateDisplay() {
        // Numbers well away from those that xvfb-run and desktops take first.
        for (int attempt = 0; attempt < 10 && name_.empty(); ++attempt) {
            // Up to ten display numbers in 400..899, spread by the process id so that tests
            // running at once pick different ones. For example pid 1000 tries :400 (7000 % 500 =
            // 0), then :413 and :426, and stops at the first that accepts a client.
            start(":" + std::to_string(400 + (::getpid() * 7 + attempt * 13) % 500));
        }
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    void start(const std::string& name) {
        // The child replaces itself with Xvfb. If exec fails, it leaves with status 127 through
        // _exit, which skips the parent's exit handlers.
        pid_ = ::fork();
        if (pid_ == 0) {
            // -noreset: the server would otherwise start over whenever its last
            // client goes (each look at the window is one), refusing whoever
            // connects meanwhile.
            ::execlp("Xvfb", "Xvfb", name.c_str(), "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Ready once a client can connect; a server that has ended (the number
        // was taken) or never answers leaves the name empty.
        while (pid_ > 0 && std::chrono::steady_clock::now() < test_deadline()) {
            // An Xvfb that has already ended, as it does when the number is taken, is reaped here
            // and the attempt is dropped.
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            // The connection is closed at once; it only proves the server accepts clients.
            if (Display* connection = XOpenDisplay(name.c_str())) {
                XCloseDisplay(connection);
                name_ = name;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        // When the deadline arrives without a connection, the server is stopped and name_ stays
        // empty.
        stop();
    }
    // SIGTERM and then a blocking reap. Resetting pid_ to -1 makes repeated calls harmless, so the
    // destructor after a failed start does nothing.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string name_;
};

// The whole road through the window: the page lists what the release host
// offers, and a click on Install, as a user makes it, installs both apps.
TEST(Program, ListsTheReleasesAndInstallsThemWithAClick) {
    // Started before anything else, so that it inherits none of the servers' sockets.
    const PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no Xvfb";
    // An HTTPS server using the test's certificate authority, with a proxy given its port; the
    // program reaches the server only through that proxy.
    test::LoopbackServer server(test::test_ca());
    test::ConnectProxy proxy(server.port());
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string registry = dir + "/registry";
    // registry receives the .reg files the installers write; dir/tmp becomes the program's TMPDIR.
    std::filesystem::create_directories(registry);
    std::filesystem::create_directories(dir + "/tmp");

    struct Release {
        std::string folder, file, reg, display_name;
        test::SigningKey key;
    };
    // Two releases, each with its folder on the server, installer name, registry file, display
    // name and signing key.
    const Release releases[] = {
        {"/darvo-pdf-updates", "pdf-setup.exe", "pdf.reg", "Darvo PDF", test::test_pdf_key()},
        {"/orvel-downloads/image", "image-setup.exe", "image.reg", "orvel Image", test::test_image_key()},
    };
    for (const Release& r : releases) {
        // Each installer is a shell script that writes a registry file named after its release
        // into $ORVEL_REGISTRY_DIR, so the file's presence proves the installer ran.
        const std::string script =
            "#!/bin/sh\ncat > \"$ORVEL_REGISTRY_DIR/" + r.reg +
            "\" <<'REG'\nWindows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + r.reg +
            "]\n\"DisplayName\"=\"" + r.display_name + "\"\n\"DisplayVersion\"=\"3.0.0\"\nREG\n";
        const auto bytes = test::bytes_of(script);
        // latest.json announces version 3.0.0 with the installer's name, its bytes and the
        // release's key; the installer itself is served at the path beside it.
        server.route(r.folder + "/latest.json",
                     test::text_response(test::latest_json(test::latest_for("3.0.0", r.file, bytes, r.key))));
        server.route(r.folder + "/" + r.file, test::text_response(script));
    }

    // This process looks at the window through the same display.
    const test::ScopedEnv on_display({{"DISPLAY", display.name()}});
    EnvChanges env = host_env({{"ORVEL_REGISTRY_DIR", registry}, {"TMPDIR", dir + "/tmp"}, {"DISPLAY", display.name()}});
    // Each proxy variable replaces the removal host_env added for the same name, so every name
    // appears once.
    for (const auto& [name, value] : test::proxy_environment(proxy, test::test_ca())) {
        std::erase_if(env, [&](const auto& change) { return change.first == name; });
        env.emplace_back(name, value);
    }
    auto program = RunningProgram::start({.program = ORVEL_PROGRAM, .args = {}, .env = env});
    ASSERT_TRUE(program) << program.error();
    const auto window = wait_for_window(*program);
    // Without a window, the program gets a second to end so that its standard error can go into
    // the failure.
    if (!window) {
        const auto ended = program->wait(1s);
        FAIL() << "no window on " << display.name() << (ended ? "; the program ended: " + ended->standard_error : "");
    }

    // Counts the recorded requests for a path so far.
    const auto fetched = [&](const std::string& path) {
        const auto requests = server.requests();
        return std::ranges::count_if(requests, [&](const auto& r) { return r.path == path; });
    };
    // Waits for a state for as long as the test has time left, or for `most`.
    const auto until = [](auto done, std::chrono::milliseconds most = std::chrono::milliseconds::max()) {
        // The deadline is the earlier of most and the test's time left. done is checked again
        // after the loop, so the result reflects the final state.
        const auto deadline = std::chrono::steady_clock::now() + std::min(most, time_left());
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
        return done();
    };
    // Each latest.json fetched exactly once means the page listed both apps; the installer not yet
    // fetched shows that nothing starts unasked.
    ASSERT_TRUE(until([&] { return fetched("/darvo-pdf-updates/latest.json") == 1 &&
                                   fetched("/orvel-downloads/image/latest.json") == 1; }))
        << "the page did not list both apps";
    EXPECT_EQ(fetched("/darvo-pdf-updates/pdf-setup.exe"), 0) << "nothing is installed before the click";

    // The Install button stands at the right end of the footer. Nothing from
    // outside shows when the page has drawn the list under it, so the click is
    // made again until the first download shows it was taken: a click that
    // comes too early finds no enabled button, and once one is taken the run
    // keeps the button disabled until after that download.
    const std::string x = std::to_string(window->x + window->width - 70);
    const std::string y = std::to_string(window->y + window->height - 40);
    const auto taken = [&] { return fetched("/darvo-pdf-updates/pdf-setup.exe") > 0; };
    while (!taken() && std::chrono::steady_clock::now() < test_deadline()) {
        // xdotool moves the pointer on the private display and presses button 1; a click that
        // fails to run aborts the test.
        const auto clicked = test::run_program({.program = "/usr/bin/xdotool",
                                                .args = {"mousemove", x, y, "click", "1"},
                                                .env = {{"DISPLAY", display.name()}}});
        ASSERT_TRUE(clicked && clicked->exit_code == 0);
        // Each click gets up to a second to show its effect before the next.
        until(taken, 1s);
    }
    ASSERT_TRUE(taken()) << "the click on Install was never taken";

    // Both registry files appearing shows both installers ran; each installer must also have been
    // fetched exactly once.
    EXPECT_TRUE(until([&] {
        return std::filesystem::exists(registry + "/pdf.reg") && std::filesystem::exists(registry + "/image.reg");
    })) << "the installers did not run";
    EXPECT_EQ(fetched("/darvo-pdf-updates/pdf-setup.exe"), 1);
    EXPECT_EQ(fetched("/orvel-downloads/image/image-setup.exe"), 1);

    ASSERT_TRUE(request_close(window->id));
    const auto finished = program->wait(time_left());
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->exit_code, 0) << finished->standard_error;
    // The temporary tree is removed only when the test reaches its end.
    std::filesystem::remove_all(dir);
}

TEST(Program, WithoutADisplayFailsToStart) {
    // The failure goes to standard error, whatever standard output is.
    for (const StdoutMode mode : {StdoutMode::capture, StdoutMode::closed, StdoutMode::broken}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Removing both DISPLAY and WAYLAND_DISPLAY leaves the program no display to open.
        const auto finished =
            test::run_program({.program = ORVEL_PROGRAM,
                               .args = {},
                               .env = host_env({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}),
                               .stdout_mode = mode});
        ASSERT_TRUE(finished) << finished.error();
        // Signal 0 and exit code 1: the program ended through its own exit rather than a signal,
        // even with standard output closed or broken.
        EXPECT_EQ(finished->signal, 0);
        EXPECT_EQ(finished->exit_code, 1);
        EXPECT_TRUE(finished->standard_error.starts_with("failed to start orvel Setup: ")) << finished->standard_error;
        EXPECT_EQ(finished->standard_output, "");
    }
}

}  // namespace
}  // namespace orvel::window_test

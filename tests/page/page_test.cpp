// The page in the real web engine, from loading to the finished install run,
// with a scripted backend behind the bridge.
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "page_host_run.hpp"

namespace orvel::page_test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Not;
using ::testing::StartsWith;

// --- AppInfo records as list_apps sends them ---

Json app(const std::string& id, const std::string& name) {
    // Baseline AppInfo record: available, not coming soon, version 1.0.0, 1,000,000 bytes, not
    // installed, no update and no error. The builders below start from it and overwrite only the
    // fields their kind needs, so every record still carries all the keys list_apps sends.
    return Json{{"id", id},          {"name", name},     {"summary", "About " + name},
                {"available", true}, {"comingSoon", false}, {"version", "1.0.0"},
                {"size", 1000000},   {"installed", nullptr}, {"update", false},
                {"error", nullptr}};
}

// An app that is offered but not installed. The size is taken as Json rather than a number so a
// case can pass nullptr; the "new without size" row expects that to show as 0 MB.
Json new_app(const std::string& id, const std::string& name, const std::string& version, Json size) {
    Json a = app(id, name);
    a["version"] = version;
    a["size"] = std::move(size);
    return a;
}

// Installed and offered versions are the same and update stays false. The page leaves such a row
// unticked and tags it as installed and up to date.
Json current_app(const std::string& id, const std::string& name, const std::string& version) {
    Json a = app(id, name);
    a["version"] = version;
    a["installed"] = version;
    return a;
}

// Installed `from`, offered `to`, update true; the page ticks such a row by default. The
// installed_without_version_is_new case passes an empty `from`, and the page then treats the app
// like a new one.
Json update_app(const std::string& id, const std::string& name, const std::string& from, const std::string& to) {
    Json a = app(id, name);
    a["version"] = to;
    a["installed"] = from;
    a["update"] = true;
    return a;
}

// Clears version and size, since an unavailable app offers neither. coming_soon picks between the
// "Not released yet" and "Not available right now" texts. `error` is backend text that the row
// must not display, which the HTTP 500 check in PageRows asserts.
Json unavailable_app(const std::string& id, const std::string& name, bool coming_soon, Json error = nullptr) {
    Json a = app(id, name);
    a["available"] = false;
    a["comingSoon"] = coming_soon;
    a["version"] = nullptr;
    a["size"] = nullptr;
    a["error"] = std::move(error);
    return a;
}

// A scenario in which list_apps answers with `apps`. Tests add other commands, such as install and
// launch, as sibling keys, each holding either an "answer" or an "error".
Json listing(Json apps) {
    return Json{{"list_apps", {{"answer", std::move(apps)}}}};
}

// Pairs an event body with a delay_ms value, in the shape the install scenario's "messages" array
// uses. Every helper below passes 40.
Json message(int delay_ms, Json body) {
    return Json{{"delay_ms", delay_ms}, {"message", std::move(body)}};
}

// Byte counts are 64-bit unsigned so totals above 4 GiB fit. A total of 0 is allowed:
// progress("notes", 0, 0) is expected to show 0% with an empty bar, not a failure.
Json progress(const std::string& id, std::uint64_t received, std::uint64_t total) {
    return message(40, {{"kind", "progress"}, {"id", id}, {"received", received}, {"total", total}});
}
// kind is a step name such as "verifying" or "installing". The rows show these steps with an
// indeterminate bar.
Json step(const std::string& kind, const std::string& id) {
    return message(40, {{"kind", kind}, {"id", id}});
}
// The version sent here is the one the row shows, for example "Installed (1.4.1)".
Json done(const std::string& id, const std::string& version) {
    return message(40, {{"kind", "done"}, {"id", id}, {"version", version}});
}
// `why` is shown after the page's own prefix, for example "Couldn't install: verify: signature
// mismatch".
Json failed(const std::string& id, const std::string& why) {
    return message(40, {{"kind", "failed"}, {"id", id}, {"message", why}});
}

// Sets only the web view's language tag and leaves screenshot unset, so no PNG is written.
PageRunOptions in_language(std::string tag) {
    PageRunOptions options;
    options.lang = std::move(tag);
    return options;
}

// Turns a host-level failure into a non-fatal gtest failure and returns a default PageRun whose
// result is null. PageLanguage tests for that null and stops early.
PageRun run_or_fail(const Json& scenario, const std::string& probe, const PageRunOptions& options = {}) {
    auto run = run_page(scenario, probe, options);
    if (!run) {
        ADD_FAILURE() << run.error();
        return {};
    }
    return *run;
}

// Expected end-of-run summaries and load-failure text, compared character for character. Any
// change to the page's wording has to be made here too.
const std::string some_failed_en =
    "Some apps couldn't be installed. Try again later or contact us at orvel.example.";
const std::string some_failed_ko = "일부를 설치하지 못했어요. 잠시 뒤 다시 시도하거나 orvel.example로 문의해 주세요.";
const std::string all_done_en = "All done. You'll also find the apps in the Start menu.";
const std::string all_done_ko = "모두 끝났어요. 시작 메뉴의 orvel 폴더에서도 열 수 있어요.";
// list_rejected appends the backend's reason to this text in parentheses, and list_not_showable
// matches it as a prefix.
const std::string load_failed_en =
    "Couldn't load the app list. Check your internet connection and open orvel Setup again.";

// --- Language ---

struct LanguageCase {
    // The tag handed to the web view, which the page reads as navigator.language.
    std::string tag;
    // The language the page is expected to settle on, either "ko" or "en".
    std::string lang;
};
// Lets gtest print a case as its quoted tag in failure messages instead of dumping the struct's
// bytes.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << '"' << c.tag << '"'; }


// Each parameter is one web-view tag together with the language it must resolve to.
class PageLanguage : public ::testing::TestWithParam<LanguageCase> {};

// One new app, so exactly one row is ticked. The probe clicks Home so the products URL chosen for
// the language shows up as an open_url call.
TEST_P(PageLanguage, ChoosesTextsListLanguageAndProductsPage) {
    const auto& c = GetParam();
    // settled() waits for the open_url call started by the click before the snapshot is taken.
    const auto run = run_or_fail(listing(Json::array({new_app("pdf", "orvel PDF", "1.0.0", 1000000)})), R"js(
        await listShown();
        byId("home").click();
        await settled();
        return { navigator: navigator.language, page: page() };
    )js", in_language(c.tag));
    // run_or_fail has already recorded why there is no result; indexing a null result below would
    // only add noise.
    if (run.result.is_null()) return;
    // The case means nothing unless the page saw the tag as given.
    ASSERT_EQ(run.result["navigator"], c.tag);
    // A snapshot of the page's visible state, as page() in the probe prelude builds it.
    const Json& p = run.result["page"];
    const bool ko = c.lang == "ko";
    EXPECT_EQ(p["lang"], c.lang);
    EXPECT_EQ(p["lead"], ko ? "설치할 프로그램을 고르세요. 서버에서 최신 버전을 받아 확인한 뒤 설치해요."
                            : "Pick the apps to install. orvel Setup downloads the latest versions, verifies them "
                              "and installs them.");
    EXPECT_EQ(p["install"]["text"], ko ? "설치하기" : "Install");
    EXPECT_EQ(p["close"]["text"], ko ? "닫기" : "Close");
    // "1 selected" because the single new app is ticked by default.
    EXPECT_EQ(p["status"], ko ? "1개 선택" : "1 selected");

    // The page also passes its chosen language to list_apps, so the backend's texts can follow it.
    const Json lists = calls_named(run.calls, "list_apps");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]["args"], Json({{"lang", c.lang}}));
    // One open_url call from the Home click, with the "/ko/" path only for Korean.
    const Json opens = calls_named(run.calls, "open_url");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["args"],
              Json({{"url", ko ? "https://orvel.example/ko/products" : "https://orvel.example/products"}}));
}

// These cases require the primary subtag to match "ko" without regard to case ("KO-kr"), with any
// separator after it ("ko.x"), but not when more letters or digits follow ("kok", "ko1"). An empty
// tag falls back to English.
INSTANTIATE_TEST_SUITE_P(Tags, PageLanguage,
                         ::testing::Values(LanguageCase{"ko", "ko"}, LanguageCase{"ko-KR", "ko"},
                                           LanguageCase{"KO-kr", "ko"}, LanguageCase{"ko.x", "ko"},
                                           // An underscore tag such as ko_KR never reaches the
                                           // page: the engine reports it as ko-KR.
                                           LanguageCase{"ko1", "en"},
                                           LanguageCase{"kok", "en"}, LanguageCase{"en-US", "en"},
                                           LanguageCase{"", "en"}),
                         [](const auto& test_case) {
                             // Tags differ in punctuation only, so the index keeps names apart.
                             std::string name = std::to_string(test_case.index) + "_" + test_case.param.tag;
                             // gtest test names allow only letters, digits and underscores, so
                             // every other character becomes '_'. For example, index 2 with
                             // "KO-kr" becomes "2_KO_kr", and the empty tag at index 7 becomes
                             // "7_".
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// --- Rows as rendered from the list ---

struct RowCase {
    // Names the case in SCOPED_TRACE output.
    std::string what;
    // The AppInfo record sent for this row.
    Json info;
    // The single tag line expected for the row, prefixed "tag:" or "meta:" by the page() snapshot.
    std::string tag_en;
    std::string tag_ko;
    // Whether the box starts ticked: updates and new apps yes, current and unavailable apps no.
    bool ticked;
    // When false, the box is disabled and the row's classes become "app disabled".
    bool enabled;
};

// One record per row kind, with the tag line expected in each language. The size cases pin
// rounding to whole decimal megabytes with halves rounding up: 2,500,000 → 3, 1,500,000 → 2,
// 1,499,999 → 1, 500,000 → 1. 1,048,576 bytes (1 MiB) shows as 1 MB, and a missing size shows 0
// MB.
std::vector<RowCase> row_cases() {
    return {
        {"update", update_app("a", "A", "1.4.0", "1.4.1"), "tag: Update 1.4.0 → 1.4.1", "tag: 업데이트 1.4.0 → 1.4.1",
         true, true},
        {"current", current_app("b", "B", "3.1"), "tag: Installed 3.1 · up to date", "tag: 설치됨 3.1 · 최신 버전이에요",
         false, true},
        {"new 2.5 MB", new_app("c", "C", "2.0.0", 2500000), "meta: Latest 2.0.0 · 3 MB", "meta: 최신 2.0.0 · 3MB", true,
         true},
        {"new 1.5 MB", new_app("d", "D", "2.0.0", 1500000), "meta: Latest 2.0.0 · 2 MB", "meta: 최신 2.0.0 · 2MB", true,
         true},
        {"new 0.5 MB", new_app("e", "E", "2.0.0", 500000), "meta: Latest 2.0.0 · 1 MB", "meta: 최신 2.0.0 · 1MB", true,
         true},
        {"new just under 1.5 MB", new_app("f", "F", "2.0.0", 1499999), "meta: Latest 2.0.0 · 1 MB",
         "meta: 최신 2.0.0 · 1MB", true, true},
        {"new 1 MiB is 1 MB", new_app("g", "G", "2.0.0", 1048576), "meta: Latest 2.0.0 · 1 MB",
         "meta: 최신 2.0.0 · 1MB", true, true},
        {"new without size", new_app("h", "H", "2.0.0", nullptr), "meta: Latest 2.0.0 · 0 MB",
         "meta: 최신 2.0.0 · 0MB", true, true},
        {"coming soon", unavailable_app("i", "I", true), "meta: Not released yet", "meta: 아직 배포 전이에요", false,
         false},
        {"offline", unavailable_app("j", "J", false, "HTTP 500 from downloads"), "meta: Not available right now",
         "meta: 지금은 받을 수 없어요", false, false},
    };
}

// Parameter is the language tag, "en" or "ko".
class PageRows : public ::testing::TestWithParam<std::string> {};

// Row checks that hold in both languages; only the tag text changes with the language.
TEST_P(PageRows, ShowTagTickAndAvailabilityPerApp) {
    const std::string lang = GetParam();
    const auto cases = row_cases();
    Json apps = Json::array();
    // All kinds go in one listing, in order, so rows[i] lines up with cases[i].
    for (const auto& c : cases) apps.push_back(c.info);

    // An ASSERT here stops the loop from indexing past the rows the page actually rendered.
    const auto run = run_or_fail(listing(apps), "await listShown(); return page();", in_language(lang));
    const Json& rows = run.result["rows"];
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const Json& r = rows[i];
        // Names the row kind in any failure from this loop pass.
        SCOPED_TRACE(c.what);
        // The row's label and its heading both come from the app's name.
        EXPECT_EQ(r["label"], c.info["name"]);
        EXPECT_EQ(r["name"], c.info["name"]);
        EXPECT_EQ(r["tags"], Json::array({lang == "ko" ? c.tag_ko : c.tag_en}));
        EXPECT_EQ(r["summary"], c.info["summary"]);
        EXPECT_EQ(r["checked"], c.ticked);
        EXPECT_EQ(r["boxDisabled"], !c.enabled);
        EXPECT_EQ(r["classes"], c.enabled ? "app" : "app disabled");
        // No row has a state note right after loading. Notes such as the reinstall note appear
        // only after the user ticks a current app.
        EXPECT_EQ(r["state"], "");
        // The backend's error text for the offline row must not appear anywhere in the row.
        EXPECT_THAT(r["text"].get<std::string>(), Not(HasSubstr("HTTP 500")));
    }
}

// The whole row table is run once per language.
INSTANTIATE_TEST_SUITE_P(Languages, PageRows, ::testing::Values("en", "ko"));

// The app name carries an image tag with an onerror handler. If the page inserted the name as
// markup, the failed image load would run the handler and change document.title.
TEST(PageRowsText, BackendTextsAreShownAsTextNotMarkup) {
    Json odd = new_app("x", R"(<img src="nothing" onerror="document.title='ran'">)", "<b>1</b>", 1000000);
    odd["summary"] = "<i>summary</i>";
    Json plain = new_app("y", "Plain", "1.0", 1000000);

    // The 100 ms sleep gives a wrongly inserted image time to fail and fire its handler before the
    // title is read.
    const auto run = run_or_fail(listing(Json::array({odd, plain})), R"js(
        await listShown();
        await sleep(100);
        return { title: document.title, page: page() };
    )js", in_language("en"));
    const Json& rows = run.result["page"]["rows"];
    ASSERT_EQ(rows.size(), 2u);
    // An unchanged title shows no handler ran.
    EXPECT_EQ(run.result["title"], "orvel Setup");
    EXPECT_EQ(rows[0]["name"], odd["name"]);
    EXPECT_EQ(rows[0]["summary"], "<i>summary</i>");
    // Markup in the version string also stays literal inside the tag line.
    EXPECT_EQ(rows[0]["tags"], Json::array({"meta: Latest <b>1</b> · 1 MB"}));
    // Same structure as an ordinary row: nothing was parsed into elements.
    EXPECT_EQ(rows[0]["elements"], rows[1]["elements"]);
}

// --- The status line and Install once the list has loaded (or not) ---

struct LoadCase {
    // Case name, also used as the gtest parameter name.
    std::string what;
    Json scenario;
    // A matcher rather than a string, so list_not_showable can check only the shape of a message
    // whose reason text is not fixed.
    Matcher<std::string> status;
    // Number of rows rendered after the answer.
    std::size_t rows;
    // Whether Install is enabled once the answer is handled.
    bool install_enabled;
};
// Prints the case name instead of the scenario JSON in failure messages.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << '"' << c.what << '"'; }


class PageLoad : public ::testing::TestWithParam<LoadCase> {};

// Whatever the list held, Install keeps its label and Close and Home stay enabled.
TEST_P(PageLoad, StatusAndInstallButton) {
    const auto& c = GetParam();
    // Whatever the list held (an empty one never leaves the loading state),
    // the page has handled the answer once the call has settled.
    const auto run = run_or_fail(c.scenario, R"js(
        await settled();
        return page();
    )js", in_language("en"));
    // `status` may be an exact string or a composite matcher.
    EXPECT_THAT(run.result["status"].get<std::string>(), c.status);
    EXPECT_EQ(run.result["rows"].size(), c.rows);
    // Install is disabled whenever nothing is ticked or the list failed.
    EXPECT_EQ(run.result["install"]["disabled"], !c.install_enabled);
    EXPECT_EQ(run.result["install"]["text"], "Install");
    EXPECT_EQ(run.result["close"]["disabled"], false);
    EXPECT_EQ(run.result["home"]["disabled"], false);
}

// Status line by list content: a ticked new app gives the count; all current gives the reinstall
// hint; current plus unavailable gives the plain "tick" prompt. A rejected call adds the reason in
// parentheses. A null record after a good one leaves zero rows and a non-empty reason, so a partly
// built list is never shown.
INSTANTIATE_TEST_SUITE_P(
    Lists, PageLoad,
    ::testing::Values(
        LoadCase{"new_app_picked", listing(Json::array({current_app("a", "A", "1"), new_app("b", "B", "1", 1)})),
                 "1 selected", 2, true},
        LoadCase{"all_current", listing(Json::array({current_app("a", "A", "1"), current_app("b", "B", "2")})),
                 "Everything is up to date. Tick an app to reinstall it.", 2, false},
        LoadCase{"current_and_unavailable",
                 listing(Json::array({current_app("a", "A", "1"), unavailable_app("b", "B", true)})),
                 "Tick the apps to install.", 2, false},
        LoadCase{"installed_without_version_is_new",
                 listing(Json::array({[] {
                     // installed is "" with update true; the case expects the page to treat this
                     // like a new app and tick it.
                     Json a = update_app("a", "A", "", "1.0");
                     return a;
                 }()})),
                 "1 selected", 1, true},
        LoadCase{"empty_list_stays_loading", listing(Json::array()), "Loading the app list…", 0, false},
        LoadCase{"list_rejected", Json{{"list_apps", {{"error", "could not resolve host"}}}},
                 load_failed_en + " (could not resolve host)", 0, false},
        // A record that cannot be shown after a good one: no half-built list.
        LoadCase{"list_not_showable", listing(Json::array({new_app("a", "A", "1", 1), nullptr})),
                 ::testing::AllOf(StartsWith(load_failed_en + " ("), EndsWith(")"),
                                  Not(EndsWith(" ()"))),
                 0, false}),
    [](const auto& test_case) { return test_case.param.what; });

// --- Choosing: ticks, row clicks, reinstall notes ---

TEST(PageChoosing, RowClicksBoxClicksAndNotes) {
    // Notes is current (unticked), Image is new (ticked) and Mail is coming soon (disabled), one
    // of each behaviour a click can meet.
    const Json apps = Json::array(
        {current_app("notes", "Notes", "3.1"), new_app("image", "Image", "2.0", 2000000),
         unavailable_app("mail", "Mail", true)});
    // Each take() snapshots the page after one action. The snapshots are compared below to trace
    // the ticks step by step.
    const auto run = run_or_fail(listing(apps), R"js(
        await listShown();
        const steps = {};
        const take = (name) => { steps[name] = page(); };
        take("loaded");
        rowOf("Notes").querySelector("h2").click();
        take("notesRowClicked");
        rowOf("Notes").querySelector("p").click();
        take("notesRowClickedAgain");
        rowOf("Notes").querySelector("input").click();
        take("notesBoxClicked");
        rowOf("Mail").click();
        rowOf("Mail").querySelector("input").click();
        take("mailClicked");
        rowOf("Notes").querySelector("input").click();
        rowOf("Image").click();
        take("noneTicked");
        const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        rowOf("Image").dispatchEvent(menu);
        steps.contextMenuSuppressed = menu.defaultPrevented;
        return steps;
    )js", in_language("en"));
    // `s` maps each step name to its snapshot.
    const Json& s = run.result;
    // A null result means the run failed; the indexing below needs an object.
    ASSERT_TRUE(s.is_object());

    // Notes is the first row, matching its place in the listing.
    const auto notes = [](const Json& p) { return p["rows"][0]; };
    // After loading, only the new app Image is ticked.
    EXPECT_EQ(notes(s["loaded"])["checked"], false);
    EXPECT_EQ(s["loaded"]["rows"][1]["checked"], true);
    EXPECT_EQ(s["loaded"]["status"], "1 selected");

    // Clicking Notes' heading ticks it, shows the same-version reinstall note and raises the count
    // to 2.
    EXPECT_EQ(notes(s["notesRowClicked"])["checked"], true);
    EXPECT_EQ(notes(s["notesRowClicked"])["state"], "Will reinstall (same version)");
    EXPECT_EQ(notes(s["notesRowClicked"])["stateClasses"], "state");
    EXPECT_EQ(s["notesRowClicked"]["status"], "2 selected");

    // Clicking the summary paragraph toggles the row back and clears the note.
    EXPECT_EQ(notes(s["notesRowClickedAgain"])["checked"], false);
    EXPECT_EQ(notes(s["notesRowClickedAgain"])["state"], "");
    EXPECT_EQ(s["notesRowClickedAgain"]["status"], "1 selected");

    // A click on the box toggles it once, not twice (box and row).
    EXPECT_EQ(notes(s["notesBoxClicked"])["checked"], true);
    // Ticking the current app through its box shows the same note as a row click.
    EXPECT_EQ(notes(s["notesBoxClicked"])["state"], "Will reinstall (same version)");
    EXPECT_EQ(s["notesBoxClicked"]["status"], "2 selected");

    // The unavailable row ignores clicks.
    EXPECT_EQ(s["mailClicked"]["rows"], s["notesBoxClicked"]["rows"]);
    // Clicks on Mail's row and box leave the count at 2.
    EXPECT_EQ(s["mailClicked"]["status"], "2 selected");

    // After unticking Notes by its box and Image by its row, nothing is ticked. The status falls
    // back to the "tick" prompt rather than the up-to-date hint, because Image is not installed.
    EXPECT_EQ(notes(s["noneTicked"])["checked"], false);
    EXPECT_EQ(s["noneTicked"]["rows"][1]["checked"], false);
    EXPECT_EQ(s["noneTicked"]["status"], "Tick the apps to install.");
    // With nothing ticked, Install is disabled again.
    EXPECT_EQ(s["noneTicked"]["install"]["disabled"], true);

    // Rows cancel the context menu event.
    EXPECT_EQ(s["contextMenuSuppressed"], true);
    // Ticking and unticking alone never calls install.
    EXPECT_TRUE(calls_named(run.calls, "install").empty());
}

// --- One install run, watched step by step ---

class PageInstallRun : public ::testing::Test {
protected:
    // One page run is shared by every PageInstallRun test. The probe ticks Notes; PDF is an
    // update; Mail is unavailable; Image is new at 200 bytes. The scripted events take Notes from
    // 0/0 to done, take PDF through 0, 290 and 999 of 1000, verifying, installing and done, then
    // stop Image at 57/200 with a failure.
    static void SetUpTestSuite() {
        const Json apps = Json::array({current_app("notes", "Notes", "3.1"), update_app("pdf", "PDF", "1.4.0", "1.4.1"),
                                       unavailable_app("mail", "Mail", true), new_app("image", "Image", "2.0", 200)});
        Json scenario = listing(apps);
        scenario["install"] = {
            {"answer", nullptr},
            {"messages", Json::array({progress("notes", 0, 0), done("notes", "3.1"), progress("pdf", 0, 1000),
                                      progress("pdf", 290, 1000), progress("pdf", 999, 1000), step("verifying", "pdf"),
                                      step("installing", "pdf"), done("pdf", "1.4.1"), progress("image", 57, 200),
                                      failed("image", "verify: signature mismatch")})}};
        // watchRows() starts recording each row's rendered state before Install is pressed. The
        // probe then tries clicks during the run and after it, plus Home during the run, to show
        // which controls still respond.
        auto result = run_page(scenario, R"js(
            await listShown();
            rowOf("Notes").click();
            const before = page();
            const seen = watchRows();
            // Two presses in a row: the first must shut the door on the second.
            byId("install").click();
            byId("install").click();
            const during = page();
            rowOf("Notes").click();
            rowOf("Image").querySelector("input").click();
            const duringClicks = page();
            byId("home").click();
            await runOver();
            const finished = page();
            rowOf("PDF").click();
            rowOf("Image").click();
            const afterClicks = page();
            return { before, during, duringClicks, finished, afterClicks, seen };
        )js", in_language("en"));
        // The run or its error is kept for the whole suite; SetUp reports the error in each test.
        if (result) {
            run_ = new PageRun(std::move(*result));
        } else {
            error_ = new std::string(result.error());
        }
    }
    // Resetting the pointers after deleting them lets a repeated suite run start from a clean
    // state.
    static void TearDownTestSuite() {
        delete run_;
        delete error_;
        run_ = nullptr;
        error_ = nullptr;
    }
    void SetUp() override {
        // A failure in SetUp skips the test body, so no test dereferences a null run_.
        if (run_ == nullptr) FAIL() << (error_ != nullptr ? *error_ : "no run");
    }
    // Valid only once SetUp has passed, which guarantees run_ is set.
    static const Json& result() { return run_->result; }

    // Owned by the suite: allocated in SetUpTestSuite and freed in TearDownTestSuite.
    static inline PageRun* run_ = nullptr;
    static inline std::string* error_ = nullptr;
};

// The two presses yield one install call. Ids follow list order (notes, pdf, image), not the order
// the ticks were made, even though Notes was ticked last. The unavailable Mail is left out.
TEST_F(PageInstallRun, OneCallWithTickedIdsInListOrder) {
    const Json installs = calls_named(run_->calls, "install");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0]["args"]["ids"], Json::array({"notes", "pdf", "image"}));
    EXPECT_TRUE(installs[0]["args"].contains("onEvent"));
    // The call carries exactly two arguments: ids and the onEvent channel.
    EXPECT_EQ(installs[0]["args"].size(), 2u);
}

// During the run, every box, Install and Close are disabled, while Home still works.
TEST_F(PageInstallRun, WhileRunningOnlyHomeResponds) {
    const Json& during = result()["during"];
    // Every box is disabled during the run, including ticked ones.
    for (const auto& r : during["rows"]) {
        EXPECT_EQ(r["boxDisabled"], true) << r["label"];
    }
    EXPECT_EQ(during["install"]["disabled"], true);
    EXPECT_EQ(during["install"]["text"], "Installing…");
    EXPECT_EQ(during["close"]["disabled"], true);
    // The status line is empty while installing.
    EXPECT_EQ(during["status"], "");
    // Row and box clicks during the run change nothing.
    EXPECT_EQ(result()["duringClicks"]["rows"], during["rows"]);

    // The single open_url call is the Home click made during the run.
    const Json opens = calls_named(run_->calls, "open_url");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["args"]["url"], "https://orvel.example/products");
}

// Each entry is one rendered state of a row: state classes, state text, bar description and a
// final flag that switches to 1 once Open is offered. 290/1000 shows 29% in both text and bar;
// 999/1000 shows 99% text but a 100% bar; 57/200 = 28.5% shows 28 in text and 29 in the bar.
// Verifying and installing switch the bar to indeterminate.
TEST_F(PageInstallRun, RowsFollowTheEvents) {
    const Json& seen = result()["seen"];
    // Notes starts with the reinstall note because it was ticked before recording began. 0 of 0
    // bytes shows 0%.
    EXPECT_THAT(seen["Notes"].get<std::vector<std::string>>(),
                ElementsAre("state|Will reinstall (same version)|no bar|0", "state|Downloading… 0%|bar 0% fill 0|0",
                            "state ok|Installed (3.1)|no bar|1"));
    EXPECT_THAT(seen["PDF"].get<std::vector<std::string>>(),
                ElementsAre("state||no bar|0", "state|Downloading… 0%|bar 0% fill 0|0",
                            "state|Downloading… 29%|bar 29% fill 29|0",
                            // The text is cut down, the bar rounded.
                            "state|Downloading… 99%|bar 100% fill 100|0",
                            "state|Checking the signature…|bar indeterminate  fill 30|0",
                            "state|Installing…|bar indeterminate  fill 30|0", "state ok|Installed (1.4.1)|no bar|1"));
    EXPECT_THAT(seen["Image"].get<std::vector<std::string>>(),
                ElementsAre("state||no bar|0", "state|Downloading… 28%|bar 29% fill 29|0",
                            "state error|Couldn't install: verify: signature mismatch|no bar|0"));
    // Mail takes no part in the run, so its row never changes.
    EXPECT_THAT(seen["Mail"].get<std::vector<std::string>>(), ElementsAre("state||no bar|0"));
}

// After the run, Install disappears and Close becomes the primary Done button.
TEST_F(PageInstallRun, FinishedPageOffersOpenAndDone) {
    const Json& finished = result()["finished"];
    EXPECT_EQ(finished["status"], some_failed_en);
    // Install is hidden and has zero width, so it takes no room in the footer.
    EXPECT_EQ(finished["install"]["hidden"], true);
    EXPECT_EQ(finished["install"]["width"], 0);
    EXPECT_EQ(finished["close"]["text"], "Done");
    EXPECT_EQ(finished["close"]["disabled"], false);
    EXPECT_THAT(finished["close"]["classes"].get<std::string>(), HasSubstr("primary"));
    // With Install gone, Close stands at the footer's right edge, inside its 28 px padding.
    EXPECT_EQ(finished["close"]["rightGap"], 28);
    // Install's own gap before the run is the reference for Close's position.
    EXPECT_EQ(result()["before"]["install"]["rightGap"], 28);

    // Rows in list order Notes, PDF, Mail, Image. Ticks stay as they were for the run while every
    // box stays disabled.
    const std::vector<bool> ticked = {true, true, false, true};
    for (std::size_t i = 0; i < ticked.size(); ++i) {
        const Json& r = finished["rows"][i];
        EXPECT_EQ(r["boxDisabled"], true) << r["label"];
        EXPECT_EQ(r["checked"], ticked[i]) << r["label"];
    }
    // Open appears only for the apps that finished (Notes and PDF), not for Image, which failed.
    EXPECT_EQ(finished["rows"][0]["open"], Json::array({"Open"}));
    EXPECT_EQ(finished["rows"][1]["open"], Json::array({"Open"}));
    EXPECT_EQ(finished["rows"][3]["open"], Json::array());
    // Clicks after the run change nothing, and no second run starts.
    EXPECT_EQ(result()["afterClicks"], finished);
    EXPECT_EQ(calls_named(run_->calls, "install").size(), 1u);
    // Close was never clicked in this run, so the window stays open.
    EXPECT_FALSE(run_->closed);
}

// --- The summary after the run ---

struct SummaryCase {
    // Case name, also used as the gtest parameter name.
    std::string what;
    // Web-view language tag for the run.
    std::string lang;
    // The scenario's install entry: an answer with events, or an error.
    Json install;
    // Expected status line after the run.
    std::string summary;
};
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << '"' << c.what << '"'; }


class PageSummary : public ::testing::TestWithParam<SummaryCase> {};

// Both new apps are ticked by default, so pressing Install sends both. The summary depends only on
// whether any app failed.
TEST_P(PageSummary, CountsFailedEventsAndARejectedCall) {
    const auto& c = GetParam();
    Json scenario = listing(Json::array({new_app("a", "A", "1.0", 1), new_app("b", "B", "1.0", 1)}));
    scenario["install"] = c.install;
    const auto run = run_or_fail(scenario, "await listShown(); byId('install').click(); await runOver(); return page();",
                                 in_language(c.lang));
    EXPECT_EQ(run.result["status"], c.summary);
    // Close is relabelled Done after the run in either language.
    EXPECT_EQ(run.result["close"]["text"], c.lang == "ko" ? "완료" : "Done");
}

// Any failed event, or an install call rejected with an error and no events at all, gives the
// "some failed" summary; only all-done runs give the success text.
INSTANTIATE_TEST_SUITE_P(
    Runs, PageSummary,
    ::testing::Values(
        SummaryCase{"all_done_en", "en", {{"answer", nullptr}, {"messages", {done("a", "1.0"), done("b", "1.0")}}},
                    all_done_en},
        SummaryCase{"one_failed_en", "en",
                    {{"answer", nullptr}, {"messages", {done("a", "1.0"), failed("b", "unknown app")}}},
                    some_failed_en},
        SummaryCase{"call_rejected_en", "en", {{"error", "invalid args `ids` for command `install`"}}, some_failed_en},
        SummaryCase{"all_done_ko", "ko", {{"answer", nullptr}, {"messages", {done("a", "1.0"), done("b", "1.0")}}},
                    all_done_ko},
        SummaryCase{"one_failed_ko", "ko",
                    {{"answer", nullptr}, {"messages", {failed("a", "x"), done("b", "1.0")}}}, some_failed_ko},
        SummaryCase{"call_rejected_ko", "ko", {{"error", "boom"}}, some_failed_ko}),
    [](const auto& test_case) { return test_case.param.what; });

// --- Open and Close after the run ---

struct OpenCase {
    // Case name, also used as the gtest parameter name.
    std::string what;
    // The scenario's answer to the launch command.
    Json launch;
    // Expected state text after Open: the installed text when launched, or the backend's error
    // text when refused.
    std::string state;
    // Expected state classes: "state ok" or "state error".
    std::string state_classes;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << '"' << c.what << '"'; }


class PageOpen : public ::testing::TestWithParam<OpenCase> {};

// Open is pressed twice to show the row keeps working after a refusal. Close is pressed at the end
// to show it closes the window after the run.
TEST_P(PageOpen, OpenLaunchesTheAppAndCloseClosesTheWindow) {
    const auto& c = GetParam();
    Json scenario = listing(Json::array({new_app("pdf", "PDF", "1.4.1", 1)}));
    scenario["install"] = {{"answer", nullptr}, {"messages", {done("pdf", "1.4.1")}}};
    scenario["launch"] = c.launch;
    // settled() after each Open waits for the launch call before the snapshot is taken.
    const auto run = run_or_fail(scenario, R"js(
        await listShown();
        byId("install").click();
        await runOver();
        const open = () => rowOf("PDF").querySelector("button.open");
        open().click();
        await settled();
        const afterFirst = page();
        open().click();
        await settled();
        const afterSecond = page();
        byId("close").click();
        await settled();
        return { afterFirst, afterSecond };
    )js", in_language("en"));
    // Each Open click makes its own launch call, carrying only the app id.
    const Json launches = calls_named(run.calls, "launch");
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0]["args"], Json({{"id", "pdf"}}));
    // Both snapshots must match the case: a refused launch replaces the state text with the error
    // and keeps the Open button, so the second click is possible.
    for (const char* when : {"afterFirst", "afterSecond"}) {
        const Json& r = run.result[when]["rows"][0];
        EXPECT_EQ(r["state"], c.state) << when;
        EXPECT_EQ(r["stateClasses"], c.state_classes) << when;
        EXPECT_EQ(r["open"], Json::array({"Open"})) << when;
        // The box stays ticked after launching.
        EXPECT_EQ(r["checked"], true) << when;
    }
    // Clicking Close (labelled Done) after the run closed the window.
    EXPECT_TRUE(run.closed);
}

INSTANTIATE_TEST_SUITE_P(Launch, PageOpen,
                         ::testing::Values(OpenCase{"launched", {{"answer", nullptr}}, "Installed (1.4.1)", "state ok"},
                                           OpenCase{"refused", {{"error", "not installed"}}, "not installed",
                                                    "state error"}),
                         [](const auto& test_case) { return test_case.param.what; });

// --- The Korean texts past the first screen ---

// The texts above are checked in English step by step; these cases hold the
// Korean table to the same lines, where a slip would show only to Korean users.
struct KoreanStatusCase {
    // Case name, also used as the gtest parameter name.
    std::string what;
    // Scenario whose list_apps answer sets up the status line.
    Json scenario;
    // Expected Korean status line.
    std::string status;
};
void PrintTo(const KoreanStatusCase& c, std::ostream* os) { *os << '"' << c.what << '"'; }

class PageKoreanStatus : public ::testing::TestWithParam<KoreanStatusCase> {};

// Same probe as PageLoad, run with the Korean tag.
TEST_P(PageKoreanStatus, StatusLineOnceTheListHasLoaded) {
    const auto& c = GetParam();
    const auto run = run_or_fail(c.scenario, R"js(
        await settled();
        return page();
    )js", in_language("ko"));
    // Exact match: the Korean reason is appended in parentheses just as in English.
    EXPECT_EQ(run.result["status"], c.status);
}

// Mirrors the PageLoad cases that produce a fixed status text.
INSTANTIATE_TEST_SUITE_P(
    Lists, PageKoreanStatus,
    ::testing::Values(
        KoreanStatusCase{"all_current", listing(Json::array({current_app("a", "A", "1"), current_app("b", "B", "2")})),
                         "모두 최신 버전이에요. 다시 설치하려면 체크하세요."},
        KoreanStatusCase{"current_and_unavailable",
                         listing(Json::array({current_app("a", "A", "1"), unavailable_app("b", "B", false)})),
                         "설치할 프로그램을 체크하세요."},
        KoreanStatusCase{"empty_list_stays_loading", listing(Json::array()), "프로그램 목록을 불러오는 중…"},
        KoreanStatusCase{"list_rejected", Json{{"list_apps", {{"error", "연결 끊김"}}}},
                         "목록을 불러오지 못했어요. 인터넷 연결을 확인하고 다시 열어 주세요. (연결 끊김)"}),
    [](const auto& test_case) { return test_case.param.what; });

// One full Korean run covering the reinstall note, count, progress steps, failure, summary and a
// refused Open.
TEST(PageKoreanRun, NotesProgressOutcomesAndOpenInKorean) {
    // No event comes for Notes, so its row only shows the reinstall note.
    Json scenario = listing(Json::array({current_app("notes", "Notes", "3.1"), update_app("pdf", "PDF", "1.4.0", "1.4.1"),
                                         new_app("image", "Image", "2.0", 200)}));
    scenario["install"] = {
        {"answer", nullptr},
        {"messages", Json::array({progress("pdf", 1, 4), step("verifying", "pdf"), step("installing", "pdf"),
                                  done("pdf", "1.4.1"), failed("image", "서명 불일치")})}};
    // A refused launch, so Open puts this error into PDF's state.
    scenario["launch"] = {{"error", "실행 파일 없음"}};
    // Snapshots are taken after ticking, during the run and after it. Rows are recorded from just
    // before Install is pressed.
    const auto run = run_or_fail(scenario, R"js(
        await listShown();
        rowOf("Notes").click();
        const chosen = page();
        const seen = watchRows();
        byId("install").click();
        const during = page();
        await runOver();
        const finished = page();
        rowOf("PDF").querySelector("button.open").click();
        await settled();
        return { chosen, during, finished, seen };
    )js", in_language("ko"));
    const Json& s = run.result;
    ASSERT_TRUE(s.is_object());

    // Korean text for the same-version reinstall note.
    EXPECT_EQ(s["chosen"]["rows"][0]["state"], "다시 설치해요 (같은 버전으로 덮어써요)");
    // Three ticked: Notes by click, PDF as an update and Image as new.
    EXPECT_EQ(s["chosen"]["status"], "3개 선택");
    EXPECT_EQ(s["during"]["install"]["text"], "설치하는 중…");

    // 1 of 4 bytes shows 25% in both text and bar.
    EXPECT_THAT(s["seen"]["PDF"].get<std::vector<std::string>>(),
                ElementsAre("state||no bar|0", "state|받는 중… 25%|bar 25% fill 25|0",
                            "state|서명 확인 중…|bar indeterminate  fill 30|0",
                            "state|설치 중…|bar indeterminate  fill 30|0", "state ok|설치했어요 (1.4.1)|no bar|1",
                            // Open refused after the run: the error replaces the text, the button stays.
                            "state error|실행 파일 없음|no bar|1"));
    // Image fails with no progress event, going straight from blank to error.
    EXPECT_THAT(s["seen"]["Image"].get<std::vector<std::string>>(),
                ElementsAre("state||no bar|0", "state error|설치하지 못했어요: 서명 불일치|no bar|0"));

    EXPECT_EQ(s["finished"]["status"], some_failed_ko);
    EXPECT_EQ(s["finished"]["close"]["text"], "완료");
    // rows[1] is PDF, which finished, so it offers Open with the Korean label.
    EXPECT_EQ(s["finished"]["rows"][1]["open"], Json::array({"열기"}));
}

}  // namespace
}  // namespace orvel::page_test

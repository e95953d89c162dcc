// list_apps against the test build's release host on loopback, and an install
// run watched through its channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/catalogue.hpp"
#include "install/commands.hpp"
#include "commands_support/page_call.hpp"
#include "commands_support/release_site.hpp"

namespace orvel {
namespace {

using shell::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Fixture for the list_apps tests and, through the InstallRun alias, the install test. Each test
// gets its own site_ member to serve manifests, record requests and hold registrations.
class ListApps : public ::testing::Test {
protected:
    // The page's call through the dispatcher; the resolved array, or a failure.
    Json list(const Json& args = {{"lang", "en"}}) {
        // Calls list_apps through the dispatcher and unwraps the answer. If there is no answer, or
        // a rejection, it records a non-fatal failure and returns JSON null, so the caller's later
        // checks fail instead of the helper aborting.
        const test::Settled settled = test::invoke_and_wait("list_apps", args);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void.
        EXPECT_TRUE(settled.taken);
        const auto answer = settled.transcript->answer();
        if (!answer) {
            ADD_FAILURE() << "no answer";
            return nullptr;
        }
        if (!answer->has_value()) {
            ADD_FAILURE() << "rejected: " << answer->error();
            return nullptr;
        }
        return answer->value();
    }

    // Builds a release for version, with size overriding the value latest_for set. This lets tests
    // assert sizes such as 5'000'000'000 that do not fit in 32 bits.
    Latest release(std::string_view version, std::uint64_t size = 2048) {
        Latest latest = test::latest_for(version, "setup.exe", test::bytes_of("x"), test::test_pdf_key());
        latest.size = size;
        return latest;
    }

    // Collects the path of every request the test server saw, in the order they came, to check
    // which manifests were fetched and when.
    std::vector<std::string> requested_paths() {
        std::vector<std::string> paths;
        for (const auto& request : site_.server().requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }

    test::ReleaseSite site_;
};

TEST_F(ListApps, AnswerIsTheCompactArrayWithKeysInOrder) {
    // A size above 32 bits must come out unchanged as a JSON number.
    site_.serve_manifest(test::pdf_manifest_path, release("1.4.1", 5'000'000'000));
    // The installed version 1.4.0 is older than the served 1.4.1, so the pdf row must show
    // installed 1.4.0 and update true.
    site_.register_apps({{"{darvo}", "Darvo PDF 1.4", "1.4.0", std::nullopt}});
    const Json apps = list();
    // Compared as exact dump text, so key order, separators and each null count. The image row has
    // no manifest routed and comes out comingSoon with null version, size and installed.
    EXPECT_EQ(apps.dump(),
              R"js([{"id":"pdf","name":"orvel PDF","summary":"Edit PDF text, organize pages, signatures and seals, )js"
              R"js(redaction, passwords. (Installs as Darvo PDF for now)","available":true,"comingSoon":false,)js"
              R"js("version":"1.4.1","size":5000000000,"installed":"1.4.0","update":true,"error":null},)js"
              R"js({"id":"image","name":"orvel Image","summary":"Photo collage, editing and batch conversion, )js"
              R"js(automatic face hiding, text recognition (OCR).","available":false,"comingSoon":true,)js"
              R"js("version":null,"size":null,"installed":null,"update":false,"error":null}])js");
    // One entry after the other, in catalogue order.
    EXPECT_THAT(requested_paths(), ElementsAre(test::pdf_manifest_path, test::image_manifest_path));
}

// Each case routes a different response to the image manifest only. 404 in the status or in the
// reason phrase gives comingSoon with a null error. Other failures keep comingSoon false and put
// an error text in the row.
TEST_F(ListApps, ManifestFailuresStayInTheirOwnRow) {
    struct Case {
        const char* what;
        test::Response response;
        bool coming_soon;
        std::optional<std::string> error_part;  // the error must contain this; none: error null
    };
    // Status 410 with 404 only in the reason phrase: the reason phrase alone is enough for a
    // not-found row.
    test::Response not_found_named_otherwise = test::text_response("", 410);
    not_found_named_otherwise.reason = "404 Moved On";
    const std::vector<Case> cases = {
        {"missing manifest", test::text_response("", 404), true, std::nullopt},
        {"404 only in the reason phrase", not_found_named_otherwise, true, std::nullopt},
        {"server error", test::text_response("", 500), false, "500"},
        {"html instead of a manifest", test::text_response("<html></html>"), false, "error decoding response body"},
    };
    site_.register_apps({{"{image}", "orvel Image", "2.0", "/opt/orvel/image.exe"}});
    const Latest pdf = release("1.4.2", 0);
    site_.serve_manifest(test::pdf_manifest_path, pdf);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case re-routes the image path and replaces the previous case's response. The pdf
        // manifest and the registration stay the same across cases.
        site_.server().route(test::image_manifest_path, c.response);
        const Json apps = list();
        ASSERT_EQ(apps.size(), 2u);
        const Json& row = apps[1];
        EXPECT_EQ(row["id"], "image");
        EXPECT_EQ(row["available"], false);
        EXPECT_EQ(row["comingSoon"], c.coming_soon);
        EXPECT_TRUE(row["version"].is_null());
        EXPECT_TRUE(row["size"].is_null());
        // installed still comes from the registration when the manifest failed.
        EXPECT_EQ(row["installed"], "2.0");
        EXPECT_EQ(row["update"], false);
        if (c.error_part) {
            ASSERT_TRUE(row["error"].is_string());
            EXPECT_THAT(row["error"].get<std::string>(), HasSubstr(*c.error_part));
        } else {
            EXPECT_TRUE(row["error"].is_null());
        }
        // The neighbouring row is unaffected, a size of 0 passed on as it is.
        EXPECT_EQ(apps[0]["available"], true);
        EXPECT_EQ(apps[0]["version"], "1.4.2");
        EXPECT_EQ(apps[0]["size"], 0);
        EXPECT_TRUE(apps[0]["installed"].is_null());
    }
}

TEST_F(ListApps, NotFoundAnywhereInTheErrorTextMeansComingSoon) {
    // A 500 at a URL whose path holds 404: the plain search finds it there.
    site_.server().route(test::image_manifest_path, test::redirect_response("/v404/latest.json"));
    site_.server().route("/v404/latest.json", test::text_response("", 500));
    const Json apps = list();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[1]["comingSoon"], true);
    EXPECT_TRUE(apps[1]["error"].is_null());
}

TEST_F(ListApps, ConnectionFailureIsTheRowsError) {
    // The proxy tunnels to a server that has gone: nothing answers the handshake.
    std::optional<test::LoopbackServer> gone(std::in_place, test::test_ca());
    test::ConnectProxy dead_proxy(gone->port());
    gone.reset();
    // Both spellings of the proxy variable point at the dead proxy, so every manifest fetch goes
    // through it.
    test::ScopedEnv env({{"HTTPS_PROXY", dead_proxy.url()}, {"https_proxy", dead_proxy.url()}});
    const Json apps = list();
    ASSERT_EQ(apps.size(), 2u);
    // Both rows fail alike, and a connection failure never counts as comingSoon.
    for (const auto& row : apps) {
        EXPECT_EQ(row["comingSoon"], false);
        ASSERT_TRUE(row["error"].is_string());
        EXPECT_THAT(row["error"].get<std::string>(), HasSubstr("error sending request"));
    }
}

TEST_F(ListApps, UpdateOnlyWhenTheInstalledVersionIsOlder) {
    struct Case {
        std::optional<std::string> installed;  // DisplayVersion; none: no DisplayVersion value
        bool registered;
        const char* latest;
        bool update;
    };
    // Expected results: 1.4 against 1.4.0 is no update. 2.0-beta against 2.0 is no update. A
    // registration without DisplayVersion counts as older than 1.0 but not older than 0.0. No
    // registration at all never updates.
    const std::vector<Case> cases = {
        {"1.4.0", true, "1.4.1", true},   {"1.4", true, "1.4.0", false},   {"2.0.0", true, "1.9.9", false},
        {std::nullopt, true, "1.0", true}, {std::nullopt, true, "0.0", false}, {"2.0-beta", true, "2.0", false},
        {std::nullopt, false, "9.9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed.value_or("<none>")) + " vs " + c.latest);
        // The registration and the manifest are set afresh for each case before listing.
        site_.register_apps(c.registered ? std::vector<test::Registration>{{"{darvo}", "Darvo PDF", c.installed,
                                                                            std::nullopt}}
                                         : std::vector<test::Registration>{});
        site_.serve_manifest(test::pdf_manifest_path, release(c.latest));
        const Json pdf = list()[0];
        EXPECT_EQ(pdf["update"], c.update);
        if (c.registered) {
            // A registered app with no DisplayVersion shows installed as an empty string, unlike
            // the null of an unregistered app.
            EXPECT_EQ(pdf["installed"], c.installed.value_or(""));
        } else {
            EXPECT_TRUE(pdf["installed"].is_null());
        }
    }
}

TEST_F(ListApps, KoreanSummariesOnlyForExactlyKo) {
    const auto catalogue = app_catalogue();
    // Only the exact string ko selects summary_ko. Upper case, a region suffix, empty text and a
    // leading space all get summary_en.
    for (const std::string lang : {"ko", "en", "KO", "ko-KR", "", " ko"}) {
        SCOPED_TRACE("lang=" + lang);
        const bool korean = lang == "ko";
        const Json apps = list({{"lang", lang}});
        ASSERT_EQ(apps.size(), catalogue.size());
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            EXPECT_EQ(apps[i]["summary"], korean ? catalogue[i].summary_ko : catalogue[i].summary_en);
        }
    }
}

TEST_F(ListApps, UnreadableLangIsRejectedBeforeAnythingIsFetched) {
    // Cases: a missing key, null, a number, an array, a wrong-case key, and args that are not an
    // object. Each must be rejected with an error naming both lang and list_apps.
    for (const Json& args : {Json::object(), Json{{"lang", nullptr}}, Json{{"lang", 1}}, Json{{"lang", {"ko"}}},
                             Json{{"Lang", "ko"}}, Json("ko")}) {
        SCOPED_TRACE(args.dump());
        const test::Settled settled = test::invoke_and_wait("list_apps", args);
        ASSERT_TRUE(settled.taken);
        const auto answer = settled.transcript->answer();
        ASSERT_TRUE(answer && !answer->has_value());
        EXPECT_THAT(answer->error(), HasSubstr("`lang`"));
        EXPECT_THAT(answer->error(), HasSubstr("`list_apps`"));
    }
    // No server connection and no proxy CONNECT target show that lang was checked before any fetch
    // began.
    EXPECT_EQ(site_.server().connection_count(), 0u);
    EXPECT_THAT(site_.proxy().connect_targets(), IsEmpty());
}

// ---------------------------------------------------------------- install over the channel

using InstallRun = ListApps;

TEST_F(InstallRun, ReportsEachStepOnTheChannelThenAnswersNull) {
    // Both installers are shell scripts; the image one fails.
    const Latest pdf = site_.publish(test::pdf_manifest_path, "1.4.2", "darvo-setup.exe", "#!/bin/sh\nexit 0\n",
                                     test::test_pdf_key());
    site_.publish(test::image_manifest_path, "3.0.0", "image-setup.exe", "#!/bin/sh\nexit 3\n",
                  test::test_image_key());

    // Channel 5 receives the events. Image comes first in ids, and the expected steps show the
    // installs run in that order.
    const test::Settled settled = test::invoke_and_wait(
        "install", {{"ids", {"image", "pdf"}}, {"onEvent", test::channel_reference(5)}});
    ASSERT_TRUE(settled.taken);
    const auto entries = settled.transcript->entries();
    ASSERT_FALSE(entries.empty());
    // The answer is the last transcript entry, after every channel message.
    EXPECT_EQ(entries.back().kind, test::TranscriptEntry::Kind::answer);
    const auto answer = settled.transcript->answer();
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_TRUE(answer->value().is_null());

    // Progress events collapse to their last one per app; the rest is exact.
    std::vector<std::string> steps;
    for (const auto& message : settled.transcript->messages()) {
        const Json event = Json::parse(message);
        // Each event's first key must be kind, so the key order in the sent JSON matters.
        ASSERT_EQ(event.begin().key(), "kind") << message;
        if (event["kind"] == "progress") {
            EXPECT_TRUE(event["received"].is_number_unsigned());
            EXPECT_LE(event["received"].get<std::uint64_t>(), event["total"].get<std::uint64_t>());
            // A run of consecutive progress messages collapses to its last one, so the test does
            // not depend on how many progress events arrive.
            if (!steps.empty() && steps.back().find("\"progress\"") != std::string::npos) {
                steps.back() = message;
                continue;
            }
        }
        steps.push_back(message);
    }
    const std::string pdf_size = std::to_string(pdf.size);
    // The image installer is the script itself, so its size is the byte count of that text.
    const std::string image_size = std::to_string(std::string("#!/bin/sh\nexit 3\n").size());
    // The image install fails with exit code 3, yet the pdf install after it still runs and
    // reports done.
    EXPECT_THAT(steps,
                ElementsAre(R"({"kind":"progress","id":"image","received":)" + image_size + R"(,"total":)" +
                                image_size + "}",
                            R"({"kind":"verifying","id":"image"})", R"({"kind":"installing","id":"image"})",
                            R"({"kind":"failed","id":"image","message":"installer exit code 3"})",
                            R"({"kind":"progress","id":"pdf","received":)" + pdf_size + R"(,"total":)" + pdf_size +
                                "}",
                            R"({"kind":"verifying","id":"pdf"})", R"({"kind":"installing","id":"pdf"})",
                            R"({"kind":"done","id":"pdf","version":"1.4.2"})"));
}

}  // namespace
}  // namespace orvel

// The page bridge in Chromium, over both of its carriers: WebKit's script
// message handler (the GTK shell) and WebView2's chrome.webview (the Windows
// shell), each scripted in the page. The same probe drives window.shell over
// each and must see the same: that is what lets one page run on both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "shell/bridge_script.hpp"
#include "support/child_process.hpp"
#include "support/test_files.hpp"

namespace {

using Json = nlohmann::json;

std::string unescape_html(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto rest = std::string_view(text).substr(i);
        if (rest.starts_with("&amp;")) {
            out += '&', i += 4;
        } else if (rest.starts_with("&lt;")) {
            out += '<', i += 3;
        } else if (rest.starts_with("&gt;")) {
            out += '>', i += 3;
        } else if (rest.starts_with("&quot;")) {
            out += '"', i += 5;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Runs the probe in headless Chromium with the carrier `transport` scripted
// ("none": no carrier at all). Virtual time runs the page's timers as soon as
// it has nothing else to do, so the run takes as long as the work and no more.
Json run_probe(const std::string& transport, const std::string& bridge) {
    const auto dir = orvel::test::make_temp_dir();
    const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><script>const TRANSPORT = \"" +
                             transport + "\";\n" + orvel::test::read_file(ORVEL_BRIDGE_HARNESS) +
                             "</script><script id=\"bridge\">" + bridge + "</script></head><body><pre id=\"result\">" +
                             "</pre><script>" + orvel::test::read_file(ORVEL_BRIDGE_PROBE) + "</script></body></html>";
    orvel::test::write_file(dir / "bridge.html", page);
    const auto run = orvel::test::run_program(
        {.program = ORVEL_CHROMIUM,
         .args = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--user-data-dir=" + (dir / "profile").string(), "--virtual-time-budget=600000", "--dump-dom",
                  "file://" + (dir / "bridge.html").string()},
         .env = {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}});
    if (!run || run->exit_code != 0) {
        ADD_FAILURE() << "chromium did not run: " << (run ? run->standard_error : run.error());
        return nullptr;
    }
    const std::string& dom = run->standard_output;
    const std::string open = "<pre id=\"result\">";
    const auto begin = dom.find(open);
    const auto end = dom.find("</pre>", begin);
    if (begin == std::string::npos || end == std::string::npos || end == begin + open.size()) {
        ADD_FAILURE() << "the probe wrote no result:\n" << dom;
        return nullptr;
    }
    return Json::parse(unescape_html(dom.substr(begin + open.size(), end - begin - open.size())));
}

Json expected_probe() {
    Json got = Json::array();
    for (int n = 0; n < 200; ++n) got.push_back(n);
    return {
        {"present", true},
        {"answer", {{"a", {1, "x"}}, {"s", "<é>"}}},
        {"defaultArgs", Json::object()},
        {"error", {{"rejected", "command fail not allowed"}, {"type", "string"}}},
        {"notFound", {{"rejected", "command nothing not found"}, {"type", "string"}}},
        {"unwritable", {{"type", "string"}, {"reachedBackend", false}}},
        {"stream", {{"answer", "done"}, {"got", got}, {"reference", {{"__orvelChannel", 1}}}}},
        {"routed", Json::array({Json::array({"b", "to b"}), Json::array({"a", "to a"})})},
        {"channelIds", {1, 2, 3}},
        {"settled", Json::array({Json::array({"second", "release"}), Json::array({"first", "later"})})},
        {"noise", "after noise"},
        {"close", nullptr},
        {"closeCall", {{"cmd", "plugin:window|close"}, {"args", Json::object()}}},
        {"fixed", {{"frozen", true}, {"replaced", false}, {"same", true}}},
        // Both carriers are handed JSON text, never an object to clone.
        {"carrierSaw", {"string"}},
    };
}

struct Carrier {
    const char* transport;
    std::string (*bridge)();
};

class BridgeCarrier : public testing::TestWithParam<Carrier> {};

TEST_P(BridgeCarrier, PageSeesTheSameShell) {
    const Json seen = run_probe(GetParam().transport, GetParam().bridge());
    const Json expected = expected_probe();
    ASSERT_TRUE(seen.is_object()) << seen;
    for (const auto& [key, value] : expected.items()) {
        EXPECT_EQ(seen.value(key, Json()), value) << key;
    }
}

// Without its carrier the bridge gives the page nothing at all.
TEST_P(BridgeCarrier, NoCarrierNoShell) {
    EXPECT_EQ(run_probe("none", GetParam().bridge()), (Json{{"present", false}}));
}

INSTANTIATE_TEST_SUITE_P(Carriers, BridgeCarrier,
                         testing::Values(Carrier{"webkit", &orvel::shell::bridge_script},
                                         Carrier{"webview2", &orvel::shell::webview2_bridge_script}),
                         [](const auto& carrier) { return std::string(carrier.param.transport); });

}  // namespace

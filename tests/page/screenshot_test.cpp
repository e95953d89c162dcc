// The page's style as the engine draws it: colours read back from a
// screenshot at places the probe measured.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page_host_run.hpp"
#include "support/test_files.hpp"

namespace orvel::page_test {
namespace {

// Channels are kept as int so that near() can take signed differences and so that at() can return
// -1 for a point outside the picture.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

// Holds a decoded image as tightly packed 8-bit RGBA rows, so one pixel is four bytes and one row
// is width * 4 bytes.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    // Takes coordinates in device pixels and floors them; a point past the right or bottom edge
    // yields -1 in every channel instead of reading out of the buffer.
    Rgb at(double x, double y) const {
        const auto px = static_cast<std::uint32_t>(std::floor(x));
        const auto py = static_cast<std::uint32_t>(std::floor(y));
        if (px >= width || py >= height) return {-1, -1, -1};
        // For example, x = 10.7, y = 2.2 in a 800-pixel-wide picture floors to (10, 2) and reads
        // from byte (2 * 800 + 10) * 4 = 6440.
        const std::size_t i = (static_cast<std::size_t>(py) * width + px) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
};

// Decodes the file through libpng's simplified API into a Picture, and returns the libpng message
// text as the error when opening or decoding fails.
std::expected<Picture, std::string> read_png(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return std::unexpected("cannot read " + path + ": " + image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    // PNG_IMAGE_SIZE is computed from image.format, so the RGBA format has to be set before this
    // resize or the buffer would be sized for the file's own layout; the zero row stride passed
    // next tells libpng the rows are packed.
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
        return std::unexpected("cannot decode " + path + ": " + image.message);
    }
    return picture;
}

// Splits 0xRRGGBB into channels; for example 0x4ade80 gives (74, 222, 128), the same value the
// second test expects as the computed style "rgb(74, 222, 128)".
Rgb hex(std::uint32_t value) {
    return {static_cast<int>((value >> 16) & 0xff), static_cast<int>((value >> 8) & 0xff),
            static_cast<int>(value & 0xff)};
}

::testing::AssertionResult near(const Rgb& seen, const Rgb& want, int tolerance = 3) {
    // Each channel is checked on its own against the tolerance, so a colour passes only if all
    // three are within it.
    if (std::abs(seen.r - want.r) <= tolerance && std::abs(seen.g - want.g) <= tolerance &&
        std::abs(seen.b - want.b) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "saw rgb(" << seen.r << "," << seen.g << "," << seen.b << "), want rgb("
                                         << want.r << "," << want.g << "," << want.b << ")";
}

const Rgb background = hex(0x0d0d0d);
const Rgb surface = hex(0x161616);
const Rgb line = hex(0x2a2a2a);
const Rgb brand = hex(0x4ade80);

// Builds one list_apps entry; an unavailable app is also marked comingSoon and gets null version
// and size, and installed is passed through as null or a version string.
Json app(const std::string& id, const std::string& name, bool available, const Json& installed) {
    return Json{{"id", id},
                {"name", name},
                {"summary", "About " + name},
                {"available", available},
                {"comingSoon", !available},
                {"version", available ? Json("1.0") : Json()},
                {"size", available ? Json(1000000) : Json()},
                {"installed", installed},
                {"update", false},
                {"error", nullptr}};
}

TEST(PageLook, DarkPageBrandColourAndCardBorders) {
    // Three cards in order: available and not installed, available and installed at 1.0, and
    // unavailable; the checks below take them by that index.
    const Json scenario = {{"list_apps",
                            {{"answer", Json::array({app("new", "New", true, nullptr), app("cur", "Current", true, "1.0"),
                                                     app("off", "Off", false, nullptr)})}}}};
    const std::string dir = test::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string shot = dir + "/page.png";

    PageRunOptions options;
    options.lang = "en";
    options.screenshot = shot;
    const auto run = run_page(scenario, R"js(
        await listShown();
        await painted();
        const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
        return {
            width: window.innerWidth,
            cards: [...byId("apps").children].map(box),
            mark: box(document.querySelector(".mark")),
            install: box(byId("install")),
            footer: box(document.querySelector("footer")),
        };
    )js", options);
    ASSERT_TRUE(run) << run.error();
    const auto picture = read_png(shot);
    ASSERT_TRUE(picture) << picture.error();

    const Json& m = run->result;
    ASSERT_EQ(m["cards"].size(), 3u);
    // Converts CSS pixels to screenshot pixels; for example a 1600-pixel-wide screenshot of an
    // 800-pixel-wide window gives scale 2, so CSS point (3, 3) is read at (6, 6).
    const double scale = picture->width / m["width"].get<double>();
    const auto at = [&](double x, double y) { return picture->at(x * scale, y * scale); };
    const auto left_border = [&](const Json& r) {
        // Samples half a CSS pixel inside the card's left edge at its vertical middle, which lands
        // on the border rather than the card's fill.
        return at(r["x"].get<double>() + 0.5, r["y"].get<double>() + r["h"].get<double>() / 2);
    };

    EXPECT_TRUE(near(at(3, 3), background)) << "page background";
    const Json& ticked = m["cards"][0];
    const Json& plain = m["cards"][1];
    const Json& disabled = m["cards"][2];
    EXPECT_TRUE(near(left_border(ticked), brand)) << "ticked card border";
    EXPECT_TRUE(near(left_border(plain), line)) << "card border";
    EXPECT_TRUE(near(at(plain["x"].get<double>() + 6, plain["y"].get<double>() + plain["h"].get<double>() / 2), surface))
        << "card background";
    // The unavailable card is drawn at 55 % over the page background.
    const Rgb faded = {13 + static_cast<int>(std::lround(0.55 * (42 - 13))), 13 + static_cast<int>(std::lround(0.55 * 29)),
                       13 + static_cast<int>(std::lround(0.55 * 29))};
    EXPECT_TRUE(near(left_border(disabled), faded)) << "unavailable card border";

    // Footer rule above the buttons, and the enabled main button filled with the brand colour.
    const Json& footer = m["footer"];
    // Half a CSS pixel below the footer's top edge, where the rule is drawn.
    EXPECT_TRUE(near(at(footer["x"].get<double>() + 10, footer["y"].get<double>() + 0.5), line)) << "footer rule";
    const Json& install = m["install"];
    EXPECT_TRUE(near(at(install["x"].get<double>() + 4, install["y"].get<double>() + install["h"].get<double>() / 2),
                     brand))
        << "Install button";

    // The ">" mark is drawn in the brand colour.
    int brand_pixels = 0;
    const Json& mark = m["mark"];
    // Steps by 1 / scale CSS pixels so each screenshot pixel in the mark's box is visited once;
    // the looser tolerance of 8 admits edge pixels, and six matches are required.
    for (double y = mark["y"].get<double>(); y < mark["y"].get<double>() + mark["h"].get<double>(); y += 1 / scale) {
        for (double x = mark["x"].get<double>(); x < mark["x"].get<double>() + mark["w"].get<double>(); x += 1 / scale) {
            if (near(at(x, y), brand, 8)) ++brand_pixels;
        }
    }
    EXPECT_GE(brand_pixels, 6) << "brand-coloured pixels in the mark";
}

// The run disables every box; a ticked card must keep its brand border
// through the run and after it, and an unticked one its plain border.
TEST(PageLook, TickedCardKeepsBrandBorderWhileItsBoxIsDisabled) {
    // The install answer is held back 600 ms, with an installing message for "new" sent after 20
    // ms, so the run stays in progress while the script samples the borders.
    Json scenario = {{"list_apps", {{"answer", Json::array({app("new", "New", true, nullptr),
                                                             app("cur", "Current", true, "1.0")})}}}};
    scenario["install"] = {{"answer", nullptr},
                           {"delay_ms", 600},
                           {"messages", Json::array({{{"delay_ms", 20},
                                                      {"message", {{"kind", "installing"}, {"id", "new"}}}}})}};
    PageRunOptions options;
    options.lang = "en";
    const auto run = run_page(scenario, R"js(
        await listShown();
        const borders = () => [...byId("apps").children].map((li) => ({
            disabled: li.querySelector("input").disabled,
            border: getComputedStyle(li).borderTopColor,
        }));
        byId("install").click();
        // The run has begun: the click disabled the boxes before it returned,
        // and its answer cannot come before this script lets go.
        const during = borders();
        await runOver();
        return { during, after: borders() };
    )js", options);
    ASSERT_TRUE(run) << run.error();
    // The same expectations apply both to the snapshot taken right after the click and to the one
    // taken after runOver().
    for (const char* when : {"during", "after"}) {
        const Json& cards = run->result[when];
        ASSERT_EQ(cards.size(), 2u) << when;
        EXPECT_EQ(cards[0]["disabled"], true) << when;
        // These strings are the brand and line constants above, written the way getComputedStyle
        // reports them.
        EXPECT_EQ(cards[0]["border"], "rgb(74, 222, 128)") << when << ": ticked card";
        EXPECT_EQ(cards[1]["border"], "rgb(42, 42, 42)") << when << ": unticked card";
    }
}

// Nine available rows are used so the list is taller than the window and has to overflow.
TEST(PageLook, OnlyTheListScrollsWhenRowsDoNotFit) {
    Json apps = Json::array();
    for (int i = 0; i < 9; ++i) {
        apps.push_back(app("app" + std::to_string(i), "App " + std::to_string(i), true, nullptr));
    }
    PageRunOptions options;
    options.lang = "en";
    const auto run = run_page(Json{{"list_apps", {{"answer", apps}}}}, R"js(
        await listShown();
        const main = document.querySelector("main");
        main.scrollTop = main.scrollHeight;
        window.scrollTo(0, 10000);
        await painted();
        const rect = (el) => el.getBoundingClientRect();
        return {
            height: window.innerHeight,
            pageScroll: window.scrollY,
            mainScrolled: main.scrollTop,
            mainOverflows: main.scrollHeight > main.clientHeight,
            headerTop: rect(document.querySelector("header")).top,
            footerBottom: rect(document.querySelector("footer")).bottom,
            statusBottom: rect(byId("status")).bottom,
            mainBottom: rect(main).bottom,
        };
    )js", options);
    ASSERT_TRUE(run) << run.error();
    const Json& m = run->result;
    EXPECT_EQ(m["mainOverflows"], true);
    EXPECT_GT(m["mainScrolled"].get<double>(), 0);
    // The script asked both main and the window to scroll to the end; only main may move, so the
    // window's scroll position must stay 0.
    EXPECT_EQ(m["pageScroll"], 0);
    EXPECT_EQ(m["headerTop"], 0);
    // Header at the top and footer flush with the window's bottom show that both stay fixed while
    // the list scrolls between them.
    EXPECT_EQ(m["footerBottom"], m["height"]);
    // Scrolled to the end, the status line shows above the footer.
    EXPECT_LE(m["statusBottom"].get<double>(), m["mainBottom"].get<double>());
}

}  // namespace
}  // namespace orvel::page_test

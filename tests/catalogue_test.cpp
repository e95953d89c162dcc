/*
 * Checks the built-in app catalogue: that app_catalogue gives exactly two rows in a fixed order,
 * each with every field as the test build defines it, and that find_app matches ids exactly, with
 * case and surrounding spaces counting.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/catalogue.hpp"
#include "support/release_fixture.hpp"

namespace orvel {
namespace {

// The test build serves both manifests from the loopback release host and
// carries the public halves of the seeded test keys.
TEST(Catalogue, HoldsBothAppsInOrder) {
    const auto apps = app_catalogue();
    // An ASSERT, so that a wrong size stops the test before apps[0] or apps[1] is read.
    ASSERT_EQ(apps.size(), 2u);

    const AppEntry& pdf = apps[0];
    EXPECT_EQ(pdf.id, "pdf");
    EXPECT_EQ(pdf.name, "orvel PDF");
    EXPECT_EQ(pdf.summary_ko,
              "PDF 글자 수정, 페이지 정리, 서명\xC2\xB7직인, 개인정보 가리기, 암호. (지금은 Darvo PDF로 설치돼요)");
    EXPECT_EQ(pdf.summary_en,
              "Edit PDF text, organize pages, signatures and seals, redaction, passwords. (Installs as Darvo PDF for now)");
    EXPECT_EQ(pdf.manifest_url, "https://downloads.orvel.test/darvo-pdf-updates/latest.json");
    EXPECT_EQ(pdf.installer_args, (std::vector<std::string>{"/S", "/allusers"}));
    EXPECT_EQ(pdf.display_name, "Darvo PDF");
    // The key is compared with the fixture's text rather than a literal, so this check follows
    // whatever the seeded test key is.
    EXPECT_EQ(pdf.public_key, test::test_pdf_key().public_key_text());

    const AppEntry& image = apps[1];
    EXPECT_EQ(image.id, "image");
    EXPECT_EQ(image.name, "orvel Image");
    EXPECT_EQ(image.summary_ko, "사진 합치기\xC2\xB7편집\xC2\xB7일괄 변환, 얼굴 자동 가리기, 글자 추출(OCR).");
    EXPECT_EQ(image.summary_en,
              "Photo collage, editing and batch conversion, automatic face hiding, text recognition (OCR).");
    EXPECT_EQ(image.manifest_url, "https://downloads.orvel.test/orvel-downloads/image/latest.json");
    EXPECT_EQ(image.installer_args, (std::vector<std::string>{"/S"}));
    EXPECT_EQ(image.display_name, "orvel Image");
    // Held with a CR LF after it; the row carries the 43 characters alone.
    ASSERT_TRUE(image.public_key.has_value());
    EXPECT_EQ(image.public_key->size(), 43u);
    EXPECT_EQ(*image.public_key, test::test_image_key().public_key_text());
}

TEST(Catalogue, FindAppMatchesTheIdExactly) {
    struct Case {
        std::string id;
        const char* expected;  // the row's name, or none
    };
    // Each miss differs from a real id only by case, a leading or trailing space, being empty, or
    // a trailing NUL; giving the length 4 keeps that NUL in the string, which construction from
    // the bare literal would stop short of.
    const std::vector<Case> cases = {
        {"pdf", "orvel PDF"}, {"image", "orvel Image"}, {"PDF", nullptr}, {"pdf ", nullptr},
        {" image", nullptr},  {"", nullptr},             {std::string("pdf\0", 4), nullptr},
    };
    for (const auto& c : cases) {
        // The cases share one loop, so the trace names the id that failed.
        SCOPED_TRACE("id \"" + c.id + "\"");
        const auto app = find_app(c.id);
        // An ASSERT inside the loop ends the whole test on a mismatch, so app is never
        // dereferenced when it is empty.
        ASSERT_EQ(app.has_value(), c.expected != nullptr);
        if (app) {
            EXPECT_EQ(app->name, c.expected);
        }
    }
}

}  // namespace
}  // namespace orvel

/*
 * Holds the built-in rows for the maker's apps, rebuilt on each call, with manifest links formed
 * from the maker's release host.
 */
#include "install/catalogue.hpp"

#include <orvel/text.hpp>

#include "install/maker.hpp"

namespace orvel {

namespace {

std::string manifest_url(std::string_view path) {
    std::string url = "https://";
    url += maker::release_host();
    url += path;
    return url;
}

}  // namespace

// Rows are built afresh on every call, in a fixed order: pdf first, image second.
std::vector<AppEntry> app_catalogue() {
    std::vector<AppEntry> apps;
    apps.push_back(AppEntry{
        .id = "pdf",
        .name = "orvel PDF",
        .summary_ko = "PDF 글자 수정, 페이지 정리, 서명\u00B7직인, 개인정보 가리기, 암호. (지금은 Darvo PDF로 설치돼요)",
        .summary_en = "Edit PDF text, organize pages, signatures and seals, redaction, passwords. (Installs as Darvo PDF "
                      "for now)",
        .manifest_url = manifest_url("/darvo-pdf-updates/latest.json"),
        .installer_args = {"/S", "/allusers"},
        .display_name = "Darvo PDF",
        .public_key = maker::pdf_public_key(),
    });
    apps.push_back(AppEntry{
        .id = "image",
        .name = "orvel Image",
        .summary_ko = "사진 합치기\u00B7편집\u00B7일괄 변환, 얼굴 자동 가리기, 글자 추출(OCR).",
        .summary_en = "Photo collage, editing and batch conversion, automatic face hiding, text recognition (OCR).",
        .manifest_url = manifest_url("/orvel-downloads/image/latest.json"),
        .installer_args = {"/S"},
        .display_name = "orvel Image",
        // Held with the line end it was pasted with; trimmed here so that it
        // reaches the verifier as exactly its 43 characters.
        .public_key = trim_unicode_white_space(maker::image_public_key()),
    });
    return apps;
}

// Builds a fresh catalogue and moves the match out of it. Ids are compared exactly, case included;
// no match gives nullopt.
std::optional<AppEntry> find_app(std::string_view id) {
    for (auto& app : app_catalogue()) {
        if (app.id == id) return std::move(app);
    }
    return std::nullopt;
}

}  // namespace orvel

// The page builds its links from its own copy of the maker's values; the
// backend's open_url refuses anything outside the built-in prefix, so a
// drift between the two would break the Home button without any other sign.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/maker.hpp"

namespace {

std::string read_page_file(const std::string& name) {
    std::ifstream in(std::string(ORVEL_UI_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.push_back((*it)[1].str());
    }
    return found;
}

TEST(PageMakerValues, ScriptPrefixEqualsBuiltInPrefix) {
    const std::string script = read_page_file("app.js");
    ASSERT_FALSE(script.empty()) << "ui/app.js not readable";

    const auto prefixes = all_matches(script, std::regex(R"re(const HOME_PAGE_PREFIX = "([^"]*)";)re"));
    ASSERT_EQ(prefixes.size(), 1u) << "ui/app.js must declare HOME_PAGE_PREFIX exactly once";
    EXPECT_EQ(prefixes[0], orvel::maker::home_page_prefix());
    // No second spelling of the site elsewhere in the script.
    EXPECT_EQ(all_matches(script, std::regex(R"re(("https?://[^"]*"))re")).size(), 1u);
}

TEST(PageMakerValues, HomeButtonLabelIsTheBuiltInDomain) {
    const std::string document = read_page_file("index.html");
    ASSERT_FALSE(document.empty()) << "ui/index.html not readable";

    const auto labels = all_matches(document, std::regex(R"re(<button id="home"[^>]*>([^<]*)</button>)re"));
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0], orvel::maker::web_domain);

    // The failure summary names the domain the script takes from the
    // prefix's host, so the label and that host must agree.
    const std::string site = "https://" + std::string(orvel::maker::web_domain) + "/";
    EXPECT_TRUE(orvel::maker::home_page_prefix().starts_with(site)) << orvel::maker::home_page_prefix();
}

}  // namespace

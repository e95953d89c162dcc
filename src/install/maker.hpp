// The maker's built-in values, fixed when the program is built.
#pragma once

#include <string_view>

namespace orvel::maker {

std::string_view release_host();        // serves both release manifests
std::string_view pdf_public_key();      // 43 characters
std::string_view image_public_key();    // as held: 43 characters and a CR LF
std::string_view home_page_prefix();    // https URL of the maker's site, ending in "/"

inline constexpr std::string_view web_domain = "orvel.example";
inline constexpr std::string_view application_identifier = "example.orvel.setup";
inline constexpr std::string_view maker_name = "orvel";

}  // namespace orvel::maker

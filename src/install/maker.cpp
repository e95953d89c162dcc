/*
 * Returns the maker's build-defined release host, public keys and home-page prefix; the build
 * stops when no release host is defined.
 */
#include "install/maker.hpp"

#ifndef ORVEL_RELEASE_HOST
#error "ORVEL_RELEASE_HOST must be defined by the build"
#endif

namespace orvel::maker {

std::string_view release_host() { return ORVEL_RELEASE_HOST; }
std::string_view pdf_public_key() { return ORVEL_PDF_PUBLIC_KEY; }
std::string_view image_public_key() { return ORVEL_IMAGE_PUBLIC_KEY "\r\n"; }
std::string_view home_page_prefix() { return ORVEL_HOME_PAGE_PREFIX; }

}  // namespace orvel::maker

#include "http_trust.hpp"

#include <cstdlib>

namespace orvel {

bool set_trust_store(CURL* easy) {
    // The system store is libcurl's built-in one; these variables point it
    // elsewhere, as they do for every OpenSSL program.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        if (curl_easy_setopt(easy, CURLOPT_CAINFO, file) != CURLE_OK) return false;
        if (curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, file) != CURLE_OK) return false;
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        if (curl_easy_setopt(easy, CURLOPT_CAPATH, dir) != CURLE_OK) return false;
        if (curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, dir) != CURLE_OK) return false;
    }
    return true;
}

}  // namespace orvel

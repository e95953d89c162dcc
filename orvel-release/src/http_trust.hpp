// Where the release client's TLS finds the roots it trusts: one
// implementation per system, chosen by the build.
#pragma once

#include <curl/curl.h>

namespace orvel {

// Points the handle (and its proxy connections) at the system's trust store.
// False when libcurl refuses the setting.
bool set_trust_store(CURL* easy);

}  // namespace orvel

/*
 * Outside Windows, restrict_library_loading is empty, so calling it changes nothing.
 */
#include "platform/startup.hpp"

namespace orvel::platform {

void restrict_library_loading() {}

}  // namespace orvel::platform

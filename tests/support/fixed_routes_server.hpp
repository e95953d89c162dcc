// Serves the answers of fixed_routes.hpp.
#pragma once

#include "support/loopback_server.hpp"

namespace orvel::test {

void add_fixed_routes(LoopbackServer& server);

}  // namespace orvel::test

// The tests' entry: linked with -municode, so GoogleTest's own main (which
// is a narrow main) cannot serve. The tests load libraries as the program
// does, from the system folder only.
#include <gtest/gtest.h>

#include "platform/startup.hpp"

int wmain(int argc, wchar_t** argv) {
    orvel::platform::restrict_library_loading();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The tests' entry: linked with -municode, so GoogleTest's own main (which
// is a narrow main) cannot serve.
#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include <gtest/gtest.h>

#include "support/release_fixture.hpp"

namespace orvel {
namespace {

// The test build of the program carries these public keys; the seeds must keep producing them.
TEST(ReleaseFixture, SeededKeysMatchTheTestBuildKeys) {
    EXPECT_EQ(test::test_pdf_key().public_key_text(), "0EqyMnQrtKs6E2i9RhXk5tAiSrcaAWuvhSCjMsl3hzc");
    EXPECT_EQ(test::test_image_key().public_key_text(), "oJql9HpnWYAv-VX43C0qFKXJnSO-l_hkEn_5ODRVpPA");
}

}  // namespace
}  // namespace orvel

// The installer written under the user's temporary folder and run from there.
#include <gtest/gtest.h>

#include "install/installer_file.hpp"
#include "support.hpp"

namespace orvel {
namespace {

// Member order matters: temp must exist before tmp reads its path. TMP points at the scratch
// folder while the test runs, so save_installer writes under temp/orvel-setup.
class InstallerFileTest : public testing::Test {
protected:
    // The user's temporary folder, for this test only.
    test::ScratchFolder temp;
    test::ScopedEnvironment tmp{L"TMP", temp.path().wstring()};
    std::filesystem::path folder = temp.path() / L"orvel-setup";
};

TEST_F(InstallerFileTest, SavedInstallerRunsWithItsArgumentsWhileHeld) {
    const std::optional<std::vector<std::uint8_t>> program = test::read_bytes(test::child_program());
    ASSERT_TRUE(program);

    // The saved name loses its directory part and its blanks: "dl/My Child 1.2.exe" becomes
    // "MyChild1.2.exe".
    auto saved = save_installer(*program, "dl/My Child 1.2.exe");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->path(), folder / L"MyChild1.2.exe");
    // Deletion must fail while the returned object holds the file.
    EXPECT_FALSE(DeleteFileW(saved->path().c_str()));

    const std::string args[] = {"exit", "4294967295"};
    // The argument 4294967295 is 0xFFFFFFFF, which must come back as -1 through the installer path
    // too.
    const auto code = run_installer_wait(*saved, args);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, -1);
    // remove deletes the file, as the exists check confirms.
    saved->remove();
    EXPECT_FALSE(std::filesystem::exists(folder / L"MyChild1.2.exe"));
}

TEST_F(InstallerFileTest, FileThatIsNotAProgramFailsAndStays) {
    const std::string text = "MZ but nothing else";
    auto saved = save_installer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                "setup.exe");
    ASSERT_TRUE(saved) << saved.error();

    // The file begins with "MZ" but is no program, so starting it fails and the error names the
    // file's path.
    const auto code = run_installer_wait(*saved, {});
    ASSERT_FALSE(code);
    EXPECT_NE(code.error().find(test::narrow(saved->path().wstring())), std::string::npos) << code.error();
    // release lets go of the hold without deleting, so the file stays with its bytes unchanged.
    saved->release();
    EXPECT_EQ(test::read_text(saved->path()), text);
}

TEST_F(InstallerFileTest, SecondSaveOfTheSameNameWhileTheFirstIsHeldFails) {
    const std::uint8_t first[] = {1, 2, 3};
    auto held = save_installer(first, "setup.exe");
    ASSERT_TRUE(held) << held.error();

    const std::uint8_t second[] = {4};
    // The second save of the same name fails while the first is held, and the first file's bytes
    // stay {1, 2, 3}.
    const auto again = save_installer(second, "setup.exe");
    ASSERT_FALSE(again);
    EXPECT_EQ(test::read_bytes(held->path()), std::vector<std::uint8_t>({1, 2, 3}));
}

}  // namespace
}  // namespace orvel

// Handing a path or URL to explorer.exe. The tests' folder holds a stand-in
// explorer.exe (the helper program under that name), which the search finds
// first; the real one under Wine never exits and keeps the test's streams.
#include <gtest/gtest.h>

#include "platform/detail_win.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace orvel {
namespace {

using platform::win::find_program_to_start;

std::filesystem::path system_folder() {
    wchar_t buffer[MAX_PATH];
    return std::filesystem::path(std::wstring(buffer, GetSystemDirectoryW(buffer, MAX_PATH)));
}

std::filesystem::path windows_folder() {
    wchar_t buffer[MAX_PATH];
    return std::filesystem::path(std::wstring(buffer, GetWindowsDirectoryW(buffer, MAX_PATH)));
}

// Runs the test in `folder` as the current folder and puts the old one back.
class ScopedCurrentFolder {
public:
    explicit ScopedCurrentFolder(const std::filesystem::path& folder) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(OpenWithDesktop, TargetArrivesAsOneArgument) {
    const test::ScratchFolder scratch;
    const std::filesystem::path record = scratch.path() / L"args";
    const test::ScopedEnvironment out(L"ORVEL_CHILD_OUT", record.wstring());

    const std::string targets[] = {
        "C:\\Program Files\\orvel PDF\\orvel \"PDF\".exe",
        "https://orvel.example/a b?x=\"1\"&y=\\2\\",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        std::filesystem::remove(record);
        const auto opened = platform::open_with_desktop(target);
        ASSERT_TRUE(opened) << opened.error();
        // Not waited for: the record appears when the stand-in has run.
        EXPECT_EQ(test::recorded_arguments(record, 10'000), std::vector<std::string>{target});
    }
}

TEST(ProgramSearch, OwnFolderComesBeforeTheSystemFolders) {
    ASSERT_TRUE(std::filesystem::exists(windows_folder() / L"explorer.exe"));
    EXPECT_EQ(find_program_to_start(L"explorer.exe"), test::own_folder() / L"explorer.exe");
}

TEST(ProgramSearch, SystemThenWindowsFolderComeBeforePath) {
    const test::ScratchFolder scratch;
    const test::ScopedEnvironment path(L"PATH", scratch.path().wstring());
    // Programs that exist in one of the two folders only, with a decoy of the
    // same name on PATH.
    const struct {
        const wchar_t* name;
        std::filesystem::path expected;
    } cases[] = {
        {L"cmd.exe", system_folder() / L"cmd.exe"},
        {L"regedit.exe", windows_folder() / L"regedit.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::narrow(c.name));
        ASSERT_TRUE(std::filesystem::exists(c.expected));
        test::write_bytes(scratch.path() / c.name, "decoy");
        EXPECT_EQ(find_program_to_start(c.name), c.expected);
    }
    ASSERT_FALSE(std::filesystem::exists(system_folder() / L"regedit.exe"));
}

TEST(ProgramSearch, PathFoldersAreSearchedInOrderAfterTheSystemOnes) {
    const test::ScratchFolder scratch;
    const std::filesystem::path first = scratch.path() / L"first";
    const std::filesystem::path second = scratch.path() / L"second dir";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second / L"orvel-only-here.exe");  // a folder is no program
    std::filesystem::create_directories(second);
    test::write_bytes(second / L"orvel-in-second.exe", "x");
    const test::ScopedEnvironment path(L"PATH", L";" + first.wstring() + L";\"" + second.wstring() + L"\";");

    EXPECT_EQ(find_program_to_start(L"orvel-in-second.exe"), second / L"orvel-in-second.exe");
    EXPECT_EQ(find_program_to_start(L"orvel-only-here.exe"), std::nullopt);
}

TEST(ProgramSearch, CurrentFolderIsNeverSearched) {
    const test::ScratchFolder scratch;
    test::write_bytes(scratch.path() / L"orvel-in-current.exe", "x");
    std::filesystem::create_directories(scratch.path() / L"sub");
    test::write_bytes(scratch.path() / L"sub" / L"orvel-in-sub.exe", "x");
    const ScopedCurrentFolder current(scratch.path());
    // Relative entries would name the current folder or one under it.
    const test::ScopedEnvironment path(L"PATH", L".;sub;" + system_folder().wstring());

    EXPECT_EQ(find_program_to_start(L"orvel-in-current.exe"), std::nullopt);
    EXPECT_EQ(find_program_to_start(L"orvel-in-sub.exe"), std::nullopt);
}

}  // namespace
}  // namespace orvel

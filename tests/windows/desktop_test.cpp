// Handing a path or URL to explorer.exe. The tests' folder holds a stand-in
// explorer.exe (the helper program under that name), which the search finds
// first; the real one under Wine never exits and keeps the test's streams.
#include <gtest/gtest.h>

#include <cstdint>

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

// The opened program may outlive this one: it gets the standard handles (a
// private one as well) but not a stray inheritable handle, whose value it is
// told and tries.
TEST(OpenWithDesktop, OpenerGetsTheStandardHandlesOnly) {
    using platform::win::UniqueHandle;
    const test::ScratchFolder scratch;
    const std::filesystem::path record = scratch.path() / L"args";
    const std::filesystem::path input = scratch.path() / L"in";
    const std::filesystem::path output = scratch.path() / L"out";
    test::write_bytes(input, "typed");
    const UniqueHandle stray(test::inheritable_event());
    ASSERT_TRUE(stray.valid());
    const UniqueHandle in(test::open_file(input, GENERIC_READ, OPEN_EXISTING, true));
    UniqueHandle out(test::open_file(output, GENERIC_WRITE, CREATE_ALWAYS, false));
    ASSERT_TRUE(in.valid() && out.valid());
    const test::ScopedEnvironment record_to(L"ORVEL_CHILD_OUT", record.wstring());
    const test::ScopedEnvironment probe(L"ORVEL_CHILD_EVENT",
                                        std::to_wstring(reinterpret_cast<std::uintptr_t>(stray.get())));

    {
        const test::ScopedStdHandle std_in(STD_INPUT_HANDLE, in.get());
        const test::ScopedStdHandle std_out(STD_OUTPUT_HANDLE, out.get());
        const test::ScopedStdHandle std_err(STD_ERROR_HANDLE, nullptr);
        const auto opened = platform::open_with_desktop("https://orvel.example/");
        ASSERT_TRUE(opened) << opened.error();
    }
    // The stand-in probes and reports before it writes the record.
    ASSERT_EQ(test::recorded_arguments(record, 10'000), std::vector<std::string>{"https://orvel.example/"});
    EXPECT_EQ(WaitForSingleObject(stray.get(), 0), WAIT_TIMEOUT);
    out.reset();
    EXPECT_EQ(test::read_text(output), test::probe_line("out", "typed", false));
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

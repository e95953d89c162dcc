// Handing a path or URL to explorer.exe. The tests' folder holds a stand-in
// explorer.exe (the helper program under that name), which the tests of the
// start run by its path, and which the opener must never take for the real
// one; the real one under Wine never exits and keeps the test's streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

#include "platform/detail_win.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace orvel {
namespace {

std::filesystem::path standin_explorer() { return test::own_folder() / L"explorer.exe"; }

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
        const auto opened = platform::win::start_opener(standin_explorer(), target);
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
        const auto opened = platform::win::start_opener(standin_explorer(), "https://orvel.example/");
        ASSERT_TRUE(opened) << opened.error();
    }
    // The stand-in probes and reports before it writes the record.
    ASSERT_EQ(test::recorded_arguments(record, 10'000), std::vector<std::string>{"https://orvel.example/"});
    EXPECT_EQ(WaitForSingleObject(stray.get(), 0), WAIT_TIMEOUT);
    out.reset();
    EXPECT_EQ(test::read_text(output), test::probe_line("out", "typed", false));
}

// explorer.exe planted beside the program, in the current folder and in the
// first folder of PATH: the stand-in under that name, which records its start.
class PlantedExplorers : public testing::Test {
protected:
    const test::ScratchFolder scratch_;
    const std::filesystem::path record_ = scratch_.path() / L"args";
    const test::ScopedEnvironment out_{L"ORVEL_CHILD_OUT", record_.wstring()};
    const ScopedCurrentFolder current_{planted(L"current")};
    const test::ScopedEnvironment path_{L"PATH", planted(L"on-path").wstring() + L";" + path_value()};

private:
    std::filesystem::path planted(const wchar_t* name) const {
        const std::filesystem::path folder = scratch_.path() / name;
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(standin_explorer(), folder / L"explorer.exe");
        return folder;
    }
    static std::wstring path_value() {
        std::wstring value(32768, L'\0');
        value.resize(GetEnvironmentVariableW(L"PATH", value.data(), static_cast<DWORD>(value.size())));
        return value;
    }
};

TEST_F(PlantedExplorers, TheOpenerIsTheWindowsFoldersExplorerOnly) {
    ASSERT_TRUE(std::filesystem::exists(standin_explorer()));
    EXPECT_EQ(platform::win::desktop_opener(), windows_folder() / L"explorer.exe");
}

// The explorer.exe processes this one has started, by id and program file.
std::vector<std::pair<DWORD, std::filesystem::path>> started_explorers() {
    std::vector<std::pair<DWORD, std::filesystem::path>> found;
    const platform::win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ParentProcessID != GetCurrentProcessId() || _wcsicmp(entry.szExeFile, L"explorer.exe") != 0)
            continue;
        const platform::win::UniqueHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        std::wstring image(32768, L'\0');
        DWORD units = static_cast<DWORD>(image.size());
        if (!process.valid() || !QueryFullProcessImageNameW(process.get(), 0, image.data(), &units)) units = 0;
        image.resize(units);
        found.emplace_back(entry.th32ProcessID, image);
    }
    return found;
}

// The real explorer.exe, started with its standard handles on NUL (it never
// exits under Wine, and would hold this test's streams), is found among this
// process's children and ended; none of the planted ones may have run.
TEST_F(PlantedExplorers, OpeningStartsTheWindowsFoldersExplorer) {
    const platform::win::UniqueHandle nul(
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                    nullptr));
    ASSERT_TRUE(nul.valid());
    {
        const test::ScopedStdHandle std_in(STD_INPUT_HANDLE, nul.get());
        const test::ScopedStdHandle std_out(STD_OUTPUT_HANDLE, nul.get());
        const test::ScopedStdHandle std_err(STD_ERROR_HANDLE, nul.get());
        const auto opened = platform::open_with_desktop(test::narrow(scratch_.path().wstring()));
        ASSERT_TRUE(opened) << opened.error();
    }
    std::vector<std::pair<DWORD, std::filesystem::path>> explorers;
    for (int waited = 0; explorers.empty() && waited < 10'000; waited += 20) {
        ASSERT_FALSE(std::filesystem::exists(record_)) << "a planted explorer.exe was started";
        Sleep(20);
        explorers = started_explorers();
    }
    ASSERT_EQ(explorers.size(), 1u);
    // The file in the Windows folder stands for Wine's own explorer.exe,
    // which Wine names by the system folder once it runs.
    const std::filesystem::path& image = explorers.front().second;
    EXPECT_TRUE(image == windows_folder() / L"explorer.exe" || image == system_folder() / L"explorer.exe") << image;
    const platform::win::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, explorers.front().first));
    ASSERT_TRUE(process.valid());
    EXPECT_TRUE(TerminateProcess(process.get(), 0));
    EXPECT_EQ(WaitForSingleObject(process.get(), 10'000), WAIT_OBJECT_0);
    EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
}  // namespace orvel

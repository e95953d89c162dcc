// The step that puts a library the program carries into its private folder,
// holds it, checks its bytes and loads it: the WebView2 loader's way in.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/detail_win.hpp"
#include "shell/win/private_library.hpp"
#include "support.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;

// The two builds of the probe library: the one the program carries, and
// another with the same name.
std::vector<std::uint8_t> probe_bytes(const wchar_t* file) {
    return test::read_bytes(test::own_folder() / file).value_or(std::vector<std::uint8_t>{});
}

int probe_value(HMODULE module) {
    using Probe = int();
    auto* probe = reinterpret_cast<Probe*>(reinterpret_cast<void*>(GetProcAddress(module, "orvel_probe_value")));
    return probe == nullptr ? -1 : probe();
}

HANDLE open_for_reading(const fs::path& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(PrivateLibrary, LoadsOnlyTheBytesItCarries) {
    const std::vector<std::uint8_t> carried = probe_bytes(L"orvel-probe-1.dll");
    const std::vector<std::uint8_t> other = probe_bytes(L"orvel-probe-2.dll");
    ASSERT_FALSE(carried.empty());
    ASSERT_FALSE(other.empty());
    ASSERT_NE(carried, other);

    struct Case {
        std::string name;
        const std::vector<std::uint8_t>* found;  // already at the name, or none
        bool found_in_use;  // another run holds it (as a run that loaded it does)
        bool loads;
    };
    const Case cases[] = {
        {"nothing there", nullptr, false, true},
        {"an earlier run's copy, free", &carried, false, true},
        {"an earlier run's copy, in use", &carried, true, true},
        {"other bytes, free: written over", &other, false, true},
        {"other bytes, in use: refused", &other, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScratchFolder scratch;
        const fs::path folder = scratch.path() / L"orvel-setup-webview2";
        const fs::path path = folder / L"probe.dll";
        platform::win::UniqueHandle in_use;
        if (c.found != nullptr) {
            fs::create_directories(folder);
            test::write_bytes(path, std::string(c.found->begin(), c.found->end()));
            if (c.found_in_use) in_use = platform::win::UniqueHandle(open_for_reading(path));
        }

        auto loaded = shell::win::load_private_library(folder, "probe.dll", carried);
        if (!c.loads) {
            ASSERT_FALSE(loaded);
            EXPECT_FALSE(loaded.error().empty());
            EXPECT_EQ(GetModuleHandleW(L"probe.dll"), nullptr) << "the other bytes were loaded";
            EXPECT_EQ(test::read_bytes(path), *c.found);
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(probe_value(loaded->module), 1);
        wchar_t name[MAX_PATH];
        const DWORD units = GetModuleFileNameW(loaded->module, name, MAX_PATH);
        EXPECT_EQ(fs::path(std::wstring(name, units)), path);
        EXPECT_EQ(test::read_bytes(path), carried);
        // Held: no one writes, renames or deletes it while it is in use.
        EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_FALSE(MoveFileW(path.c_str(), (folder / L"moved.dll").c_str()));
        FreeLibrary(loaded->module);
        loaded->file.release();
    }
}

// A link at the name, even to a file with the very bytes carried, is taken
// neither as an earlier run's copy nor written through: the link could be
// turned to another file between the check and the load.
TEST(PrivateLibrary, LinkAtTheNameIsRefused) {
    const std::vector<std::uint8_t> carried = probe_bytes(L"orvel-probe-1.dll");
    ASSERT_FALSE(carried.empty());
    const test::ScratchFolder scratch;
    const fs::path folder = scratch.path() / L"orvel-setup-webview2";
    fs::create_directories(folder);
    const fs::path elsewhere = scratch.path() / L"elsewhere.dll";
    test::write_bytes(elsewhere, std::string(carried.begin(), carried.end()));
    const test::ScopedLink link(elsewhere, folder / L"probe.dll");
    ASSERT_TRUE(link.made());

    auto loaded = shell::win::load_private_library(folder, "probe.dll", carried);
    ASSERT_FALSE(loaded) << "loaded through the link";
    EXPECT_NE(loaded.error().find("reparse point"), std::string::npos) << loaded.error();
    EXPECT_EQ(GetModuleHandleW(L"probe.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"elsewhere.dll"), nullptr);
}

TEST(PrivateLibrary, FolderThatCannotBeMadeIsAnError) {
    const test::ScratchFolder scratch;
    test::write_bytes(scratch.path() / L"orvel-setup-webview2", "a file");
    const auto loaded = shell::win::load_private_library(scratch.path() / L"orvel-setup-webview2", "probe.dll",
                                                         probe_bytes(L"orvel-probe-1.dll"));
    ASSERT_FALSE(loaded);
    EXPECT_FALSE(loaded.error().empty());
    EXPECT_EQ(test::read_text(scratch.path() / L"orvel-setup-webview2"), "a file");
}

}  // namespace
}  // namespace orvel

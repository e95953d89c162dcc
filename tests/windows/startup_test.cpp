// The program's first act, which the tests' entry makes theirs too: a
// library named without a path comes only from the system folder, from
// before the first static initialiser on, while one named by its full path
// still loads. The tests' folder holds orvel-planted.dll, which a search of
// the program's own folder would find.
#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <string>

#include "support.hpp"

namespace orvel {
namespace {

// Made while this file's static objects are, before main.
const bool planted_loaded_before_main = LoadLibraryW(L"orvel-planted.dll") != nullptr;

std::wstring folded(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring module_path(HMODULE module) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    return folded(path);
}

std::filesystem::path system_folder() {
    wchar_t buffer[MAX_PATH];
    return std::filesystem::path(std::wstring(buffer, GetSystemDirectoryW(buffer, MAX_PATH)));
}

TEST(LibraryLoading, ANameIsLookedForInTheSystemFolderOnlyFromBeforeStaticInitialisers) {
    ASSERT_TRUE(std::filesystem::exists(test::own_folder() / L"orvel-planted.dll"));
    EXPECT_FALSE(planted_loaded_before_main);
    EXPECT_EQ(LoadLibraryW(L"orvel-planted.dll"), nullptr);
    const HMODULE bcrypt = LoadLibraryW(L"bcrypt.dll");
    ASSERT_NE(bcrypt, nullptr);
    EXPECT_EQ(module_path(bcrypt), folded((system_folder() / L"bcrypt.dll").wstring()));
    FreeLibrary(bcrypt);
}

// The ways a library the program carries itself can be loaded by full path.
TEST(LibraryLoading, AFullPathStillLoads) {
    const std::filesystem::path planted = test::own_folder() / L"orvel-planted.dll";
    const struct {
        const char* name;
        DWORD flags;
    } cases[] = {
        {"its folder and the system folder for its imports",
         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32},
        {"the altered search path", LOAD_WITH_ALTERED_SEARCH_PATH},
        {"the default folders", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HMODULE module = LoadLibraryExW(planted.c_str(), nullptr, c.flags);
        ASSERT_NE(module, nullptr) << GetLastError();
        EXPECT_EQ(module_path(module), folded(planted.wstring()));
        FreeLibrary(module);
    }
}

}  // namespace
}  // namespace orvel

// The installed-app lookup against the registry itself: both HKLM views and
// HKCU, and the value types that installers write.
#include <gtest/gtest.h>

#include "install/installed.hpp"
#include "support.hpp"

namespace orvel {
namespace {

using test::ScratchKey;

// Appends one terminating unit before conversion, so the stored value ends as installers usually
// write it. For example, u"1.0" becomes four UTF-16 units.
std::vector<std::uint8_t> with_terminator(std::u16string text) {
    text.push_back(u'\0');
    return test::utf16_bytes(text);
}

// One registration under the Uninstall key of `spot`, removed afterwards.
struct Registration {
    // The subkey gets a unique name on each run, so leftovers from other runs cannot match. Only
    // DisplayName and DisplayVersion are written, which are the two values these tests look up.
    Registration(test::RegistrySpot spot, const std::wstring& display_name, const std::wstring& version)
        : key(spot, std::wstring(test::uninstall_path), test::unique_name(L"{orvel-test}")) {
        key.set_text(L"DisplayName", display_name);
        key.set_text(L"DisplayVersion", version);
    }
    ScratchKey key;
};

// All three places carry the same DisplayName with different versions. The answer must be the
// 64-bit machine view's version, which means that view wins over both of the others.
TEST(FindInstalled, BothMachineViewsGiveTheSixtyFourBitOne) {
    const std::wstring name = test::unique_name(L"orvel Win Both");
    const Registration in_32(test::hklm_32, name, L"32-bit");
    const Registration in_64(test::hklm_64, name, L"64-bit");
    const Registration in_user(test::hkcu, name, L"user");

    const auto found = find_installed(test::narrow(name));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "64-bit");
}

TEST(FindInstalled, ThirtyTwoBitViewComesBeforeTheUser) {
    const std::wstring name = test::unique_name(L"orvel Win Wow");
    // The user entry is made before the 32-bit one, so creation order cannot be what picks the
    // 32-bit version. Together with the test above, this fixes the order as 64-bit machine, then
    // 32-bit machine, then user.
    const Registration in_user(test::hkcu, name, L"user");
    const Registration in_32(test::hklm_32, name, L"32-bit");

    const auto found = find_installed(test::narrow(name));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "32-bit");
}

TEST(FindInstalled, UserRegistrationAloneIsFound) {
    const std::wstring name = test::unique_name(L"orvel Win User");
    // The DisplayName is the searched name followed by " 2.0", and it still matches.
    const Registration in_user(test::hkcu, name + L" 2.0", L"2.0");
    // The value uses the quoted form with an icon index after a comma. The expected exe_path drops
    // both the quotes and the ",0".
    in_user.key.set_text(L"DisplayIcon", L"\"C:\\Users\\me\\AppData\\Local\\orvel\\orvel.exe\",0");

    const auto found = find_installed(test::narrow(name));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "2.0");
    EXPECT_EQ(found->exe_path, "C:\\Users\\me\\AppData\\Local\\orvel\\orvel.exe");
    // The text "name 2" is a string prefix of "name 2.0", yet it finds nothing, so matching is not
    // a plain prefix test.
    EXPECT_FALSE(find_installed(test::narrow(name) + " 2"));
}

TEST(FindInstalled, VersionValuesOfEveryTypeAsInstallersWriteThem) {
    const struct {
        const char* what;
        DWORD type;
        std::vector<std::uint8_t> data;
        std::string expected;
    } cases[] = {
        {"expand string, not expanded", REG_EXPAND_SZ, with_terminator(u"%SystemRoot%\\1.0"), "%SystemRoot%\\1.0"},
        {"multi string", REG_MULTI_SZ, test::utf16_bytes(std::u16string(u"1.0\0beta\0\0", 10)), "1.0\nbeta"},
        {"odd byte count", REG_SZ, {'1', 0, '.', 0, '5', 0, '7'}, "1.5"},
        {"unterminated", REG_SZ, test::utf16_bytes(u"3.1"), "3.1"},
        {"lone surrogate", REG_SZ, {'1', 0, 0x00, 0xD8, '2', 0}, "1\xef\xbf\xbd" "2"},
        {"number", REG_DWORD, {1, 0, 0, 0}, ""},
    };
    // These cases expect the following. REG_EXPAND_SZ is left unexpanded. A multi string's parts
    // are joined by newlines without the final empty part. A trailing odd byte ('7') is dropped. A
    // value with no terminator is read to its end. A lone surrogate 0xD800 becomes U+FFFD (EF BF
    // BD in UTF-8). A DWORD gives an empty version.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = test::unique_name(L"orvel Win Value");
        // A fresh key and unique name for each case keep an earlier case's entry from being found
        // instead.
        const ScratchKey key(test::hklm_64, std::wstring(test::uninstall_path), test::unique_name(L"{orvel-test}"));
        key.set_text(L"DisplayName", name);
        key.set(L"DisplayVersion", c.type, c.data);

        const auto found = find_installed(test::narrow(name));
        // Even the REG_DWORD case must yield an entry; only its version is empty.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->version, c.expected);
    }
}

}  // namespace
}  // namespace orvel

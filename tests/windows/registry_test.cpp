// The registry as the program reads it, against the registry itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/registry.hpp"
#include "support.hpp"

namespace orvel {
namespace {

using platform::RegistryPlace;
using platform::SubkeyAt;
using test::ScratchKey;

// The platform functions take UTF-8 std::string paths, so the wide Uninstall path and name are
// narrowed first.
std::string uninstall_subkey(const std::wstring& name) {
    return test::narrow(test::uninstall_path) + "\\" + test::narrow(name);
}

// The bytes are little-endian, as REG_DWORD stores them. For example, 0x01020304 gives {4, 3, 2,
// 1}.
std::vector<std::uint8_t> dword_bytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// One key name exists in all three places with a different Which value, so reading the wrong view
// would show the wrong text.
TEST(Registry, EachPlaceReadsItsOwnViewOfTheSameKeyName) {
    const std::wstring name = test::unique_name(L"orvel-views");
    const ScratchKey in_64(test::hklm_64, std::wstring(test::uninstall_path), name);
    const ScratchKey in_32(test::hklm_32, std::wstring(test::uninstall_path), name);
    const ScratchKey in_user(test::hkcu, std::wstring(test::uninstall_path), name);
    in_64.set_text(L"Which", L"machine 64");
    in_32.set_text(L"Which", L"machine 32");
    in_user.set_text(L"Which", L"user");

    const struct {
        RegistryPlace place;
        std::u16string expected;
    } cases[] = {
        {RegistryPlace::local_machine_64, u"machine 64"},
        {RegistryPlace::local_machine_32, u"machine 32"},
        {RegistryPlace::current_user, u"user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::narrow(std::wstring(c.expected.begin(), c.expected.end())));
        const auto key = platform::open_registry_key(c.place, uninstall_subkey(name));
        ASSERT_TRUE(key);
        const auto value = platform::read_registry_value(*key, "Which");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, platform::reg_sz);
        // set_text stores a terminating unit, and the raw bytes read back include it.
        EXPECT_EQ(value->data, test::utf16_bytes(c.expected + u'\0'));
    }
}

TEST(Registry, KeyInOneViewOnlyIsMissingFromTheOthers) {
    const std::wstring name = test::unique_name(L"orvel-only-32");
    const ScratchKey in_32(test::hklm_32, std::wstring(test::uninstall_path), name);

    EXPECT_TRUE(platform::open_registry_key(RegistryPlace::local_machine_32, uninstall_subkey(name)));
    // A key in the 32-bit view alone must not show through the 64-bit view or the user's hive.
    EXPECT_FALSE(platform::open_registry_key(RegistryPlace::local_machine_64, uninstall_subkey(name)));
    EXPECT_FALSE(platform::open_registry_key(RegistryPlace::current_user, uninstall_subkey(name)));
}

TEST(Registry, SubkeyOfAThirtyTwoBitKeyStaysInThatView) {
    const std::wstring name = test::unique_name(L"orvel-sub-32");
    const ScratchKey in_32(test::hklm_32, std::wstring(test::uninstall_path) + L"\\" + name, L"inner");
    // The 64-bit key of the same name lacks "inner". Finding "inner" shows that the subkey open
    // kept the 32-bit parent's view.
    const ScratchKey parent_64(test::hklm_64, std::wstring(test::uninstall_path), name);  // no "inner" here

    const auto parent = platform::open_registry_key(RegistryPlace::local_machine_32, uninstall_subkey(name));
    ASSERT_TRUE(parent);
    EXPECT_TRUE(platform::open_registry_subkey(*parent, "inner"));
    EXPECT_FALSE(platform::open_registry_subkey(*parent, "missing"));
}

TEST(Registry, EnumerationFindsEverySubkeyThenEnds) {
    const std::wstring name = test::unique_name(L"orvel-enum");
    const std::wstring parent_path = std::wstring(test::uninstall_path) + L"\\" + name;
    const ScratchKey parent(test::hkcu, std::wstring(test::uninstall_path), name);
    const ScratchKey a(test::hkcu, parent_path, L"Alpha");
    const ScratchKey b(test::hkcu, parent_path, L"beta gamma");
    const ScratchKey c(test::hkcu, parent_path, L"\u00e9t\u00e9 {GUID-1}");

    const auto key = platform::open_registry_key(RegistryPlace::current_user, uninstall_subkey(name));
    ASSERT_TRUE(key);
    std::set<std::string> names;
    std::uint32_t index = 0;
    // The cap of 10 keeps an enumeration that never reports end from looping forever. Three
    // subkeys should end at index 3.
    for (; index < 10; ++index) {
        const SubkeyAt at = platform::registry_subkey_at(*key, index);
        if (at.status == SubkeyAt::Status::end) break;
        ASSERT_EQ(at.status, SubkeyAt::Status::found) << "index " << index;
        names.insert(at.name);
    }
    EXPECT_EQ(index, 3u);
    // Order is not checked, only the set of names, which come back as UTF-8 (é is C3 A9).
    EXPECT_EQ(names, (std::set<std::string>{"Alpha", "beta gamma", "\xc3\xa9t\xc3\xa9 {GUID-1}"}));
    // An index past the end, here 7, also reports end rather than an error.
    EXPECT_EQ(platform::registry_subkey_at(*key, 7).status, SubkeyAt::Status::end);
}

TEST(Registry, SubkeyNamedWithALoneSurrogateIsSkippedNotEnded) {
    const std::wstring name = test::unique_name(L"orvel-surrogate");
    const std::wstring parent_path = std::wstring(test::uninstall_path) + L"\\" + name;
    const ScratchKey parent(test::hkcu, std::wstring(test::uninstall_path), name);
    // A name ending in the lone surrogate 0xD800 has no UTF-8 form, so it must be reported as skip
    // while enumeration goes on to "good".
    const ScratchKey bad(test::hkcu, parent_path, std::wstring(L"bad") + wchar_t(0xD800));
    const ScratchKey good(test::hkcu, parent_path, L"good");

    const auto key = platform::open_registry_key(RegistryPlace::current_user, uninstall_subkey(name));
    ASSERT_TRUE(key);
    std::vector<SubkeyAt::Status> statuses;
    std::vector<std::string> found;
    for (std::uint32_t index = 0; index < 5; ++index) {
        const SubkeyAt at = platform::registry_subkey_at(*key, index);
        statuses.push_back(at.status);
        if (at.status == SubkeyAt::Status::found) found.push_back(at.name);
        if (at.status == SubkeyAt::Status::end) break;
    }
    EXPECT_EQ(found, std::vector<std::string>{"good"});
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SubkeyAt::Status::skip), 1);
    // The loop must stop on end, not run out at the cap of five.
    EXPECT_EQ(statuses.back(), SubkeyAt::Status::end);
}

TEST(Registry, ValuesComeBackAsStoredWhateverTheirType) {
    const std::wstring name = test::unique_name(L"orvel-values");
    const ScratchKey key_owner(test::hklm_64, std::wstring(test::uninstall_path), name);

    // The 200,000-byte value checks that the whole value is read. The pattern i*7+1 mod 256 makes
    // shifted bytes show: byte 1 is 8 and byte 37 is 4.
    std::vector<std::uint8_t> big(200'000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 1);

    const struct {
        const wchar_t* value;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {L"Expand", REG_EXPAND_SZ, test::utf16_bytes(u"%SystemRoot%\\x.exe\0")},
        {L"Multi", REG_MULTI_SZ, test::utf16_bytes(std::u16string(u"one\0two\0\0", 9))},
        {L"OddLength", REG_SZ, {'1', 0, '.', 0, '2'}},
        {L"Unterminated", REG_SZ, test::utf16_bytes(u"1.2")},
        {L"Empty", REG_SZ, {}},
        {L"Number", REG_DWORD, dword_bytes(0x01020304)},
        {L"Big", REG_BINARY, big},
        {L"Gr\u00f6\u00dfe", REG_SZ, test::utf16_bytes(std::u16string(u"\u00fc\0", 2))},
        {L"", REG_SZ, test::utf16_bytes(std::u16string(u"default\0", 8))},
    };
    // Every value is written before the key is opened for reading.
    for (const auto& c : cases) key_owner.set(c.value, c.type, c.data);

    const auto key = platform::open_registry_key(RegistryPlace::local_machine_64, uninstall_subkey(name));
    ASSERT_TRUE(key);
    for (const auto& c : cases) {
        const std::string value_name = test::narrow(c.value);
        SCOPED_TRACE(value_name);
        const auto value = platform::read_registry_value(*key, value_name);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.data);
    }
    EXPECT_FALSE(platform::read_registry_value(*key, "Missing"));
    // "\xff" is not valid UTF-8, so it names no value and the read must fail.
    EXPECT_FALSE(platform::read_registry_value(*key, "\xff"));
}

TEST(Registry, MissingOrUnnameableKeysDoNotOpen) {
    EXPECT_FALSE(platform::open_registry_key(RegistryPlace::local_machine_64, "SOFTWARE\\orvel-no-such-key"));
    // A lone "\xc3" lead byte cannot be converted, so the key does not open.
    EXPECT_FALSE(platform::open_registry_key(RegistryPlace::current_user, "Software\\\xc3"));
    const auto software = platform::open_registry_key(RegistryPlace::local_machine_64, "SOFTWARE");
    ASSERT_TRUE(software);
    // A missing subkey under an open key fails just as a missing top-level key does.
    EXPECT_FALSE(platform::open_registry_subkey(*software, "orvel-no-such-key"));
}

}  // namespace
}  // namespace orvel

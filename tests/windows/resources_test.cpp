// The program file as Windows reads it: the version block, the icon group and
// the manifest of its resources, and what it needs from the system to start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "shell/win/loader_resource.h"
#include "support.hpp"

namespace orvel {
namespace {

// Language id 1033 is English (United States); resource() asks FindResourceExW for this language
// alone, so a resource stored only under another language reads back as empty.
constexpr WORD english_us = 1033;

// The maker's build of the program, as users get it.
std::filesystem::path program() { return test::own_folder() / L"orvel-setup.exe"; }

// The resource module, loaded for its resources only.
class ResourcesTest : public testing::Test {
protected:
    void SetUp() override {
        // Mapped as a data file and image resource, the program's code never runs and its imports
        // are not resolved, which is all the resource lookups below need.
        module = LoadLibraryExW(program().c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        // A failed SetUp leaves module null, so the check keeps FreeLibrary from being handed a
        // null module.
        if (module != nullptr) FreeLibrary(module);
    }

    // The bytes of one resource in English (United States); empty when missing.
    std::span<const std::uint8_t> resource(const wchar_t* type, WORD id) const {
        HRSRC found = FindResourceExW(module, type, MAKEINTRESOURCEW(id), english_us);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module, found);
        // The span points into the mapped module, so it is valid only until TearDown frees the
        // module; a missing resource returns an empty span before LoadResource is called.
        return {static_cast<const std::uint8_t*>(LockResource(loaded)), SizeofResource(module, found)};
    }

    HMODULE module = nullptr;
};

// Little-endian 16-bit read: bytes 0x34, 0x12 give 0x1234; the caller must keep at + 1 inside the
// span.
std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
// Two little-endian words, low one first: bytes 78 56 34 12 give 0x12345678.
std::uint32_t dword_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(word_at(bytes, at) | word_at(bytes, at + 2) << 16);
}
// PNG stores its integers most significant byte first: bytes 00 00 01 00 give 256.
std::uint32_t big_endian_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
}

// One node of the version block: its key and the keys of its children, in
// the order they are stored.
struct VersionNode {
    std::wstring key;
    std::vector<VersionNode> children;
};

// Rounds up to the next multiple of 4 (5 gives 8, 8 stays 8), because the version block pads each
// key, value and child to a 32-bit boundary.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// Each node starts with its total length in bytes (children included), its value length and its
// type; the NUL-terminated UTF-16 key follows at at + 6, then padding, the value, padding again,
// and the children until at + length. For the root, the 15-character key runs from 6 to 36, the
// terminator ends at 38, alignment gives 40, and the 52-byte fixed part takes the cursor to 92,
// where the first child starts.
VersionNode parse_version_node(std::span<const std::uint8_t> block, std::size_t at) {
    const std::size_t length = word_at(block, at);
    const std::size_t value_length = word_at(block, at + 2);
    // Type 1 marks a text value, whose length counts 16-bit units, not bytes.
    const bool text = word_at(block, at + 4) == 1;
    VersionNode node;
    std::size_t cursor = at + 6;
    for (; word_at(block, cursor) != 0; cursor += 2) node.key.push_back(static_cast<wchar_t>(word_at(block, cursor)));
    cursor = align4(cursor + 2);
    cursor = align4(cursor + value_length * (text ? 2 : 1));
    while (cursor < at + length) {
        VersionNode child = parse_version_node(block, cursor);
        // The cursor moves on by the length word stored in the child's own header, aligned, not by
        // anything the recursive parse returns.
        cursor = align4(cursor + word_at(block, cursor));
        node.children.push_back(std::move(child));
    }
    return node;
}

// Reads one entry of the string table 000004b0, which is language 0 with code page 0x04B0 (1200,
// UTF-16); a missing or empty value comes back as the text "<missing>", so a failed comparison
// prints a readable value.
std::string version_string(const std::vector<std::uint8_t>& info, const std::wstring& key) {
    void* value = nullptr;
    UINT units = 0;
    const std::wstring path = L"\\StringFileInfo\\000004b0\\" + key;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &units) || units == 0) return "<missing>";
    return test::narrow(std::wstring(static_cast<const wchar_t*>(value)));
}

// The version block is checked twice: through the version API, which finds values by key, and
// through the raw parse, which alone shows the order the entries are stored in.
TEST_F(ResourcesTest, VersionBlockReadsBackWithItsFixedPartStringsAndTranslation) {
    const std::wstring file = program().wstring();
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // The root path "\\" yields the VS_FIXEDFILEINFO part of the block.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
    ASSERT_EQ(fixed_size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00000002u);  // 0.2
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
    // 0x3F is the usual mask of defined file flags, and flags 0 means none of them (debug,
    // prerelease, patched and so on) is set.
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    // 0x40004 is VOS_NT_WINDOWS32 and type 1 is VFT_APP, an application rather than a DLL or
    // driver.
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    const std::pair<std::wstring, std::string> strings[] = {
        {L"CompanyName", "orvel"},
        {L"FileDescription", "orvel Setup"},
        {L"FileVersion", "0.2.0"},
        {L"LegalCopyright", "\xc2\xa9 orvel"},
        {L"ProductName", "orvel Setup"},
        {L"ProductVersion", "0.2.0"},
    };
    for (const auto& [key, expected] : strings) EXPECT_EQ(version_string(info, key), expected) << test::narrow(key);

    WORD* translation = nullptr;
    UINT translation_size = 0;
    // Translation holds pairs of language and code page words; 4 bytes means exactly one pair, and
    // 0x0000 with 0x04B0 matches the table name 000004b0 that version_string reads.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &translation_size));
    ASSERT_EQ(translation_size, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    // The block as stored: one string table, its entries in this order.
    const std::span<const std::uint8_t> block = resource(MAKEINTRESOURCEW(16), 1);
    // Type 16 is RT_VERSION; the emptiness check comes first because parse_version_node reads
    // without bounds checks.
    ASSERT_FALSE(block.empty());
    const VersionNode root = parse_version_node(block, 0);
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    // The root also has a VarFileInfo child, and the test does not fix which of the two comes
    // first, so it searches instead of indexing.
    const auto string_info = std::find_if(root.children.begin(), root.children.end(),
                                          [](const VersionNode& n) { return n.key == L"StringFileInfo"; });
    ASSERT_NE(string_info, root.children.end());
    ASSERT_EQ(string_info->children.size(), 1u);
    EXPECT_EQ(string_info->children[0].key, L"000004b0");
    std::vector<std::wstring> order;
    for (const VersionNode& entry : string_info->children[0].children) order.push_back(entry.key);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"CompanyName", L"FileDescription", L"FileVersion",
                                                L"LegalCopyright", L"ProductName", L"ProductVersion"}));
}

// EnumResourceNamesW callback: out carries the vector, and each name is stored as an integer so
// that a numeric id such as 32512 compares directly; returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(out)->push_back(reinterpret_cast<ULONG_PTR>(name));
    return TRUE;
}

TEST_F(ResourcesTest, IconGroupHoldsSixPngImagesOfTheListedSizes) {
    std::vector<ULONG_PTR> groups;
    // Type 14 is RT_GROUP_ICON; the expected list means exactly one icon group, with the numeric
    // id 32512.
    EnumResourceNamesW(module, MAKEINTRESOURCEW(14), collect_name, reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups, std::vector<ULONG_PTR>{32512});

    const std::span<const std::uint8_t> group = resource(MAKEINTRESOURCEW(14), 32512);
    // The 6-byte header holds three words: reserved, resource type (1 for icons) and the entry
    // count.
    ASSERT_GE(group.size(), 6u);
    EXPECT_EQ(word_at(group, 0), 0);  // reserved
    EXPECT_EQ(word_at(group, 2), 1);  // icons, not cursors
    const std::size_t count = word_at(group, 4);
    ASSERT_EQ(count, 6u);
    // Each group entry takes 14 bytes (width, height, colour count, reserved, planes, bit count,
    // byte size, icon id), so six entries give 6 + 6 * 14 = 90 bytes.
    ASSERT_EQ(group.size(), 6 + count * 14);

    const unsigned sides[] = {16, 24, 32, 48, 64, 256};
    const std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + i * 14;
        const unsigned side = sides[i];
        SCOPED_TRACE(side);
        // Width and height are single bytes, so a side of 256 is stored as 0.
        EXPECT_EQ(group[entry], side == 256 ? 0 : side);
        EXPECT_EQ(group[entry + 1], side == 256 ? 0 : side);
        EXPECT_EQ(word_at(group, entry + 4), 1);   // planes
        EXPECT_EQ(word_at(group, entry + 6), 32);  // bits per pixel

        // The word at offset 12 of the entry is the id of the RT_ICON (type 3) resource holding
        // the image.
        const std::span<const std::uint8_t> image = resource(MAKEINTRESOURCEW(3), word_at(group, entry + 12));
        // 33 bytes cover the 8-byte PNG signature, the IHDR chunk's length and type (8), its 13
        // data bytes and its 4-byte CRC.
        ASSERT_GE(image.size(), 33u);
        EXPECT_EQ(image.size(), dword_at(group, entry + 8));
        EXPECT_EQ(std::memcmp(image.data(), png_signature, sizeof png_signature), 0);
        // Width sits at 16, after the signature (8), the chunk length (4) and the chunk type (4);
        // height follows at 20, bit depth at 24 and colour type at 25, where 6 is truecolour with
        // alpha.
        EXPECT_EQ(big_endian_at(image, 16), side);  // IHDR width
        EXPECT_EQ(big_endian_at(image, 20), side);  // IHDR height
        EXPECT_EQ(image[24], 8);                    // bits per channel
        EXPECT_EQ(image[25], 6);                    // RGBA
    }
}

TEST_F(ResourcesTest, SystemPicksAndLoadsTheIconAtEverySize) {
    const std::span<const std::uint8_t> group = resource(MAKEINTRESOURCEW(14), 32512);
    ASSERT_FALSE(group.empty());
    for (const int side : {16, 24, 32, 48, 64, 256}) {
        SCOPED_TRACE(side);
        // LookupIconIdFromDirectoryEx picks the group entry that best fits the asked size and
        // returns its RT_ICON id; TRUE asks for icons, not cursors.
        const int id = LookupIconIdFromDirectoryEx(const_cast<PBYTE>(group.data()), TRUE, side, side, LR_DEFAULTCOLOR);
        const std::span<const std::uint8_t> image = resource(MAKEINTRESOURCEW(3), static_cast<WORD>(id));
        // 24 bytes are enough to read the IHDR width at 16 to 19.
        ASSERT_GE(image.size(), 24u);
        EXPECT_EQ(big_endian_at(image, 16), static_cast<std::uint32_t>(side));

        // LoadImageW goes through the same group by its id, so the loaded icon's bitmaps show the
        // size the system actually built.
        HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, side, side, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO parts{};
        // GetIconInfo hands out new colour and mask bitmaps that the caller has to delete, which
        // the DeleteObject calls below do on each pass.
        ASSERT_TRUE(GetIconInfo(icon, &parts));
        BITMAP colour{};
        GetObjectW(parts.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, side);
        EXPECT_EQ(colour.bmHeight, side);
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        DestroyIcon(icon);
    }
}

TEST_F(ResourcesTest, ManifestIsTheConfiguredOneAsResourceOne) {
    // Type 24 is RT_MANIFEST, and id 1 is the one Windows reads as an executable's own manifest.
    const std::span<const std::uint8_t> manifest = resource(MAKEINTRESOURCEW(24), 1);
    ASSERT_FALSE(manifest.empty());
    const std::optional<std::vector<std::uint8_t>> configured =
        test::read_bytes(std::filesystem::path(L"Z:" ORVEL_SOURCE_DIR_W L"/config/windows/app.manifest"));
    ASSERT_TRUE(configured);
    // The embedded manifest must match the configured file byte for byte.
    EXPECT_EQ(std::vector<std::uint8_t>(manifest.begin(), manifest.end()), *configured);
}

#ifdef ORVEL_WEBVIEW2_LOADER_W
// The loader the windowed mode writes out is the SDK's, carried inside.
TEST_F(ResourcesTest, CarriesTheSdksWebView2Loader) {
    // The carried loader is compared byte for byte with the SDK's file, so any rebuild or change
    // of it fails here.
    const std::span<const std::uint8_t> carried = resource(RT_RCDATA, ORVEL_WEBVIEW2_LOADER_RESOURCE);
    ASSERT_FALSE(carried.empty());
    const auto sdk_loader = test::read_bytes(std::filesystem::path(ORVEL_WEBVIEW2_LOADER_W));
    ASSERT_TRUE(sdk_loader);
    EXPECT_EQ(std::vector<std::uint8_t>(carried.begin(), carried.end()), *sdk_loader);
}
#endif

// One file: a GUI program that imports only system libraries, so that no
// run-time, libcurl or libsodium DLL has to travel with it, and of those only
// the ones Windows maps from its KnownDLLs list, which no copy beside the
// program can stand in for. Every other library it uses is delay-loaded, and
// so comes from the system folder alone (platform/startup.hpp).
TEST(ProgramFile, IsAGuiProgramThatImportsOnlyKnownSystemLibraries) {
    // Mapped as an image (sections at their addresses), its imports not loaded.
    const HMODULE image = LoadLibraryExW(program().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    // DONT_RESOLVE_DLL_REFERENCES maps the sections at their relative addresses without loading
    // imports or running the entry point, so every RVA below is just added to base.
    ASSERT_NE(image, nullptr);
    const auto* base = reinterpret_cast<const std::uint8_t*>(image);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // e_lfanew is the offset of the PE headers; the magic check that follows confirms the 64-bit
    // layout before more fields are trusted.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(imports.VirtualAddress, 0u);
    std::vector<std::string> names;
    // The descriptor array ends with a descriptor whose Name is 0; delay-load imports have their
    // own directory and are not listed here.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d)
        names.emplace_back(reinterpret_cast<const char*>(base + d->Name));
    // The names were copied into strings first, since they point into the image this call unmaps.
    FreeLibrary(image);

    // Imported names are compared without regard to case, as Windows resolves library names that
    // way.
    const auto same = [](const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; };
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) { return same(n, "KERNEL32.dll"); }));
    // Of the KnownDLLs of every Windows 10 and 11, those a program like this
    // one may import.
    const char* const known[] = {"advapi32.dll", "combase.dll", "comdlg32.dll", "gdi32.dll",    "imm32.dll",
                                 "kernel32.dll", "msvcrt.dll",  "ole32.dll",    "oleaut32.dll", "rpcrt4.dll",
                                 "sechost.dll",  "shcore.dll",  "shell32.dll",  "shlwapi.dll",  "user32.dll",
                                 "ws2_32.dll"};
    for (const std::string& name : names) {
        EXPECT_TRUE(std::any_of(std::begin(known), std::end(known), [&](const char* k) { return same(name, k); }))
            << name << " is looked for beside the program first: delay-load it";
    }
}

}  // namespace
}  // namespace orvel

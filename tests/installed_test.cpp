// The installed-app lookup over the Linux registry stand-in: a folder of
// exported .reg files.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "install_support/scratch.hpp"
#include "install/installed.hpp"
#include "unicode.hpp"
#include "platform/registry.hpp"
#include "platform/registry_files.hpp"
#include "support/loopback_server.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;

// Each file the tests build begins with this header; AMalformedFileIsSkippedWhole shows that a
// file without it, or with the REGEDIT4 one, counts for nothing.
constexpr std::string_view header = "Windows Registry Editor Version 5.00\r\n\r\n";
// Key of the 64-bit Uninstall view, the first place find_installed searches; registrations are its
// subkeys.
constexpr std::string_view uninstall_64 =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One Uninstall registration of the 64-bit view, `lines` being its value lines.
std::string registration(std::string_view key, std::string_view lines) {
    // A complete file on its own, so rewriting app.reg with a new registration replaces the
    // previous case entirely; key "{1}" gives the key line "[...\Uninstall\{1}]".
    return std::string(header) + "[" + std::string(uninstall_64) + "\\" + std::string(key) + "]\r\n" +
           std::string(lines) + "\r\n";
}

class RegistryFolder : public ::testing::Test {
protected:
    // Overwrites any earlier file of that name, which is how looped cases avoid seeing each
    // other's registrations.
    void add(std::string_view file, std::string_view text) { test::write_file(dir / file, text); }

    ScratchDir dir;
    // Declared after dir, so dir.path() is already set when env is built, and env is destroyed
    // before dir because members are destroyed in reverse order.
    ScopedEnv env{{{"ORVEL_REGISTRY_DIR", dir.path().string()}}};
};

// Matching is case-sensitive and needs the query exactly, or followed by one ASCII space and an
// ASCII digit; what follows the digit is free, as "Darvo PDF 9 (64-bit)" shows, while a tab, two
// spaces or a leading blank fail.
TEST_F(RegistryFolder, DisplayNameMatchesExactlyOrFollowedByASpaceAndADigit) {
    struct Case {
        std::string registered;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"Darvo PDF", true},
        {"Darvo PDF 2.3.1", true},
        {"Darvo PDF 9 (64-bit)", true},
        {"Darvo PDF Reader", false},
        {"Darvo PDF2", false},
        {"Darvo PDF ", false},
        {"Darvo PDF  2", false},
        {"Darvo PDF\t2", false},
        {"Darvo PDF \xEF\xBC\x92", false},  // a fullwidth digit is not an ASCII digit
        {"darvo pdf", false},
        {"DARVO PDF", false},
        {" Darvo PDF", false},
        {"Darvo PD", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("DisplayName \"" + c.registered + "\"");
        // The fixed DisplayVersion "5" checks that a match returns the version of the entry that
        // matched.
        add("app.reg", registration("{1}", "\"DisplayName\"=\"" + c.registered + "\"\r\n\"DisplayVersion\"=\"5\""));
        const auto found = find_installed("Darvo PDF");
        EXPECT_EQ(found.has_value(), c.matches);
        if (found) {
            EXPECT_EQ(found->version, "5");
        }
    }
}

TEST(RegistryViews, SearchesThe64BitViewThenThe32BitViewThenTheCurrentUser) {
    ScopedEnv env{{{"ORVEL_REGISTRY_DIR", (test::registry_fixtures() / "views").string()}}};
    struct Case {
        std::string name;
        std::optional<std::string> version;
    };
    const std::vector<Case> cases = {
        {"orvel Both", "64-bit"},
        {"orvel Wow", "32-bit"},
        {"orvel User", "per-user"},
        {"orvel None", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = find_installed(c.name);
        ASSERT_EQ(found.has_value(), c.version.has_value());
        if (found) {
            EXPECT_EQ(found->version, *c.version);
        }
    }
}

TEST(RegistryFiles, LaterFilesWinAndMalformedOrForeignFilesCountForNothing) {
    // 10-first registers two apps; 20-update changes one (through another
    // spelling of its key), drops its DisplayIcon and deletes the other;
    // 30-broken would change it again but has a bad line; 40-notes is no .reg;
    // 50-last registers one more app.
    ScopedEnv env{{{"ORVEL_REGISTRY_DIR", (test::registry_fixtures() / "layered").string()}}};
    const auto pdf = find_installed("Darvo PDF");
    ASSERT_TRUE(pdf.has_value());
    // 2.0 is 20-update's version; 30-broken's change is not applied because a file with a bad line
    // is refused whole.
    EXPECT_EQ(pdf->version, "2.0");
    // DisplayIcon is where exe_path comes from, so dropping it in 20-update leaves none.
    EXPECT_FALSE(pdf->exe_path.has_value());
    // Registered by 10-first but deleted by 20-update, so a deletion in a later file removes it.
    EXPECT_FALSE(find_installed("orvel Gone").has_value());
    const auto last = find_installed("orvel Last");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->version, "5.0");
}

// Later files win, so with twenty files each setting its own version, the last in name order,
// "19", must stand.
TEST_F(RegistryFolder, FilesAreReadInNameOrderWhateverTheirOrderOnDisk) {
    // Written out of order: the folder lists them in an order of its own.
    for (const int n : {7, 19, 3, 11, 0, 15, 8, 1, 12, 4, 18, 9, 2, 16, 5, 13, 10, 17, 6, 14}) {
        // Zero padding keeps name order numeric: "09" sorts before "10", while "9" would sort
        // after it.
        const std::string name = (n < 10 ? "0" : "") + std::to_string(n);
        add(name + ".reg", registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\"\r\n\"DisplayVersion\"=\"" + name + "\""));
    }
    const auto found = find_installed("Darvo PDF");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "19");
}

TEST(RegistryFiles, ReadsAUtf16ExportWithWrappedHexData) {
    // As `reg export` writes it: UTF-16LE with a byte-order mark, CR LF, and
    // long hex data wrapped with trailing backslashes. Its first subkey has a
    // name that is not valid UTF-16 and is passed over.
    ScopedEnv env{{{"ORVEL_REGISTRY_DIR", (test::registry_fixtures() / "utf16").string()}}};
    const auto image = find_installed("orvel Image");
    ASSERT_TRUE(image.has_value());
    // Expected texts are UTF-8, while the export itself holds UTF-16 data.
    EXPECT_EQ(image->version, "1.2.0 \xEB\xB2\xA0\xED\x83\x80");
    EXPECT_EQ(image->exe_path, "C:\\Program Files\\orvel Image\\\xEC\x9D\xB4\xEB\xAF\xB8\xEC\xA7\x80.exe");
}

// exe_path is DisplayIcon up to the first comma with its quotes removed, kept only when it ends in
// .exe in any case; "C:\Apps,x\darvo.exe" is cut to "C:\Apps" and so gives none.
TEST_F(RegistryFolder, ExePathComesFromDisplayIconBeforeTheFirstCommaWithoutQuotes) {
    struct Case {
        std::string icon_line;  // the DisplayIcon value line, or none
        std::optional<std::string> exe_path;
    };
    const std::vector<Case> cases = {
        {R"("DisplayIcon"="\"C:\\Apps\\Darvo\\darvo.exe\",0")", R"(C:\Apps\Darvo\darvo.exe)"},
        {R"("DisplayIcon"="C:\\APPS\\DARVO.EXE")", R"(C:\APPS\DARVO.EXE)"},
        {R"("DisplayIcon"="C:\\Apps\\darvo.Exe,1,2")", R"(C:\Apps\darvo.Exe)"},
        {R"("DisplayIcon"="\"\"C:\\Apps\\darvo.exe\"\"")", R"(C:\Apps\darvo.exe)"},
        {R"("DisplayIcon"="C:\\Apps\\darvo.ico")", std::nullopt},
        {R"("DisplayIcon"="C:\\Apps\\darvo.exe ")", std::nullopt},
        {R"("DisplayIcon"="C:\\Apps,x\\darvo.exe")", std::nullopt},
        {R"("DisplayIcon"="C:\\Apps\\darvo.exe.lnk")", std::nullopt},
        {R"("DisplayIcon"=dword:00000001)", std::nullopt},
        {"", std::nullopt},
        // REG_EXPAND_SZ "%P%\a.exe", not expanded
        {R"("DisplayIcon"=hex(2):25,00,50,00,25,00,5c,00,61,00,2e,00,65,00,78,00,65,00,00,00)", R"(%P%\a.exe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.icon_line);
        // An empty icon_line leaves the key with no DisplayIcon value, which gives no exe_path.
        add("app.reg", registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\"\r\n" + c.icon_line));
        const auto found = find_installed("Darvo PDF");
        ASSERT_TRUE(found.has_value());  // installed, with or without an executable
        EXPECT_EQ(found->exe_path, c.exe_path);
    }
}

// Only string data are read as text: quoted strings and hex(1), hex(2) and hex(7). A dword, binary
// or qword version reads as empty rather than failing the lookup, and hex(7) strings are joined
// with newlines without their final terminators.
TEST_F(RegistryFolder, ValuesReadAsUtf16TextOfTheStringTypesOnly) {
    struct Case {
        std::string data;  // what follows "DisplayVersion"=, or none for a missing value
        std::string version;
    };
    const std::vector<Case> cases = {
        {R"("1.0")", "1.0"},
        {R"("a\"b\\c")", "a\"b\\c"},
        {"", ""},
        {"hex(2):25,00,50,00,25,00,00,00", "%P%"},                           // REG_EXPAND_SZ, unexpanded
        {"hex(7):61,00,00,00,62,00,00,00,00,00", "a\nb"},                    // REG_MULTI_SZ
        {"hex(1):31,00,00,00,32,00,00,00,00,00", std::string("1\0" "2", 3)}, // REG_SZ keeps inner NULs
        {"hex(1):31,00,32,00,33", "12"},                                     // odd last byte ignored
        {"hex(1):31,00,00,d8,32,00", "1\xEF\xBF\xBD" "2"},                   // lone high surrogate
        {"hex(1):00,dc", "\xEF\xBF\xBD"},                                    // lone low surrogate
        {"hex(1):3d,d8,00,de", "\xF0\x9F\x98\x80"},                          // a surrogate pair
        {"hex(1):31,00,\\\r\n  32,00", "12"},                                // wrapped line
        {"hex(1):", ""},
        {"dword:00000102", ""},
        {"hex:31,00", ""},                                                   // REG_BINARY
        {"hex(b):31,00,00,00,00,00,00,00", ""},                              // REG_QWORD
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // An empty data string omits the line, so a missing DisplayVersion also reads as empty.
        const std::string line = c.data.empty() ? "" : "\"DisplayVersion\"=" + c.data;
        add("app.reg", registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\"\r\n" + line));
        const auto found = find_installed("Darvo PDF");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->version, c.version);
    }
}

// read_registry_value gives the type code and the bytes as stored: text as UTF-16LE with its NUL
// terminator, and a dword as four little-endian bytes. So dword:0000012c yields 2c 01 00 00, and
// dword:1 shows that short digit runs are accepted.
TEST_F(RegistryFolder, RawValueDataAreLittleEndianBytes) {
    struct Case {
        std::string data;
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {R"("A\\")", platform::reg_sz, {'A', 0, '\\', 0, 0, 0}},
        {"dword:0000012c", platform::reg_dword, {0x2c, 0x01, 0, 0}},
        {"dword:1", platform::reg_dword, {1, 0, 0, 0}},
        {"hex(b):01,02,03,04,05,06,07,08", platform::reg_qword, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"hex:ff,00,7f", platform::reg_binary, {0xff, 0, 0x7f}},
        {"hex(0):", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        add("app.reg", registration("K", "\"Value\"=" + c.data));
        // The same key that registration wrote, opened by its path under the local machine's
        // 64-bit place.
        const auto key = platform::open_registry_key(platform::RegistryPlace::local_machine_64,
                                                     "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K");
        ASSERT_TRUE(key.has_value());
        const auto value = platform::read_registry_value(*key, "value");  // names ignore case
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, c.type);
        EXPECT_EQ(value->data, c.bytes);
    }
}

TEST_F(RegistryFolder, TheDefaultValueIsTheOneWithoutAName) {
    add("app.reg", registration("K", "@=\"default\"\r\n\"\"=\"\"\r\n\"Named\"=\"named\""));
    const auto key = platform::open_registry_key(platform::RegistryPlace::local_machine_64,
                                                 "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K");
    ASSERT_TRUE(key.has_value());
    const auto value = platform::read_registry_value(*key, "");
    ASSERT_TRUE(value.has_value());
    // Written twice, "@" first and then as "": the later one stands.
    EXPECT_EQ(registry_text(*value), "");
    // A named value on the same key is unaffected by the default's two writes.
    EXPECT_EQ(registry_text(*platform::read_registry_value(*key, "Named")), "named");
}

// Every case includes sets_bad, which would change the version to "bad", so finding "good" proves
// that no line of the faulty file was applied, even lines before its fault.
TEST_F(RegistryFolder, AMalformedFileIsSkippedWhole) {
    const std::string key = "[" + std::string(uninstall_64) + "\\Darvo PDF]\r\n";
    const std::string sets_bad = key + "\"DisplayVersion\"=\"bad\"\r\n";
    struct Case {
        std::string name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"no header", sets_bad},
        {"older header", "REGEDIT4\r\n\r\n" + sets_bad},
        {"unterminated text", std::string(header) + sets_bad + "\"X\"=\"y\r\n"},
        {"text followed by more", std::string(header) + sets_bad + "\"X\"=\"y\" z\r\n"},
        {"bad hex byte", std::string(header) + sets_bad + "\"X\"=hex(1):6z,00\r\n"},
        {"hex byte of three digits", std::string(header) + sets_bad + "\"X\"=hex:100\r\n"},
        {"dword of nine digits", std::string(header) + sets_bad + "\"X\"=dword:123456789\r\n"},
        {"unknown data form", std::string(header) + sets_bad + "\"X\"=qword:1\r\n"},
        {"value before any key", std::string(header) + "\"X\"=\"y\"\r\n" + sets_bad},
        {"unclosed key line", std::string(header) + sets_bad + "[HKEY_CURRENT_USER\\Software\r\n"},
        {"invalid UTF-8", std::string(header) + sets_bad + "\"X\"=\"\xC3\x28\"\r\n"},
        {"UTF-16 of odd length", "\xFF\xFE" "W\0i\0n\0"},
        {"empty", ""},
    };
    add("10-good.reg", registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\"\r\n\"DisplayVersion\"=\"good\""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 20-bad sorts after 10-good, so any of its lines that were applied would win.
        add("20-bad.reg", c.bytes);
        const auto found = find_installed("Darvo PDF");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->version, "good");
    }
}

// 512 levels open and 513 do not; in every case the registration later in the same file is still
// found, so refusing one key does not drop the file.
TEST_F(RegistryFolder, AKeyDeeperThan512LevelsIsRefusedWhileTheFilesOtherKeysCount) {
    // `depth` levels of "a" below HKEY_CURRENT_USER.
    const auto deep_path = [](std::size_t depth) {
        // depth names of "a" joined by backslashes: depth 3 gives "a\a\a".
        std::string path = "a";
        for (std::size_t i = 1; i < depth; ++i) path += "\\a";
        return path;
    };
    struct Case {
        std::size_t depth;
        bool opens;
    };
    // Each level adds two characters, which is how 300000 levels reach the 600 KB noted below.
    const std::vector<Case> cases = {
        {512, true},
        {513, false},
        {300000, false},  // a 600 KB file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        add("app.reg", std::string(header) + "[HKEY_CURRENT_USER\\" + deep_path(c.depth) + "]\r\n\"Depth\"=\"deep\"\r\n\r\n" +
                           "[" + std::string(uninstall_64) + "\\Darvo PDF]\r\n\"DisplayName\"=\"Darvo PDF\"\r\n");
        EXPECT_TRUE(find_installed("Darvo PDF").has_value());
        const auto key = platform::open_registry_key(platform::RegistryPlace::current_user, deep_path(c.depth));
        EXPECT_EQ(key.has_value(), c.opens);
        if (key) {
            const auto value = platform::read_registry_value(*key, "Depth");
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(registry_text(*value), "deep");
        }
    }
}

// The most memory this process has held so far, in KiB.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark that never falls, so the difference of two readings shows
    // only how far the peak rose between them.
    return usage.ru_maxrss;
}

TEST_F(RegistryFolder, ValuesUnderADeepKeyDoNotEachCostTheKeysPath) {
    // A 540 KB file: 60,000 values under a key 512 levels deep. Holding the
    // key's path once per value took near 1 GB.
    std::string text = std::string(header) + "[HKEY_CURRENT_USER";
    // 512 levels is the deepest key that still opens, so every value sits under a path of about a
    // kilobyte.
    for (int i = 0; i < 512; ++i) text += "\\a";
    text += "]\r\n";
    for (int i = 0; i < 60000; ++i) text += "\"v\"=\"x\"\r\n";
    add("deep.reg", text);
    add("app.reg", registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\""));
    const long before = peak_rss_kib();
    EXPECT_TRUE(find_installed("Darvo PDF").has_value());
    // 200 * 1024 KiB is 200 MiB, far below the near 1 GB noted above.
    EXPECT_LT(peak_rss_kib() - before, 200 * 1024);
}

// A file of `size` bytes whose registration says DisplayVersion "big", made
// up to size by a long value.
std::string big_registration(std::size_t size) {
    const std::string head = registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\"\r\n\"DisplayVersion\"=\"big\"") +
                             "\"Pad\"=\"";
    const std::string tail = "\"\r\n";
    // Pads with x so the total is exactly size; size must be at least head.size() + tail.size().
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(RegistryFolder, AFileOverTheSizeBoundIsSkippedWhileTheOthersCount) {
    add("10-good.reg", registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\"\r\n\"DisplayVersion\"=\"good\""));
    {
        // 256 MiB of nothing, costing no disk: read whole, it took over 1 GB.
        SCOPED_TRACE("sparse 256 MiB");
        const fs::path big = dir / "20-big.reg";
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // off_t{256} << 20 is 268,435,456 bytes; ftruncate extends the empty file without writing
        // any data.
        ASSERT_EQ(::ftruncate(fd, off_t{256} << 20), 0);
        ::close(fd);
        const long before = peak_rss_kib();
        const auto found = find_installed("Darvo PDF");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->version, "good");
        // A peak rise under 32 MiB, an eighth of the file, means the file was not read into memory
        // whole.
        EXPECT_LT(peak_rss_kib() - before, 32 * 1024);
    }
    struct Case {
        std::size_t size;
        std::string version;
    };
    // A file of exactly max_registry_file_bytes is read, and its later name wins with "big"; one
    // byte more and it is skipped, leaving 10-good's "good".
    const std::vector<Case> cases = {
        {platform::max_registry_file_bytes, "big"},
        {platform::max_registry_file_bytes + 1, "good"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        add("20-big.reg", big_registration(c.size));
        // Confirms the padding hit the intended size before the boundary is relied on.
        ASSERT_EQ(fs::file_size(dir / "20-big.reg"), c.size);
        const auto found = find_installed("Darvo PDF");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->version, c.version);
    }
}

// registry_subkey_at orders subkeys by upper-cased name: "a-app" becomes "A-APP" and precedes
// "B-APP", and "_" (0x5F) sorts after "Z" (0x5A). So "a-app" is both enumerated and matched first,
// though it was written after "B-app".
TEST_F(RegistryFolder, SubkeysEnumerateInCaseInsensitiveOrderAndTheFirstMatchWins) {
    std::string text(header);
    for (const char* name : {"b", "_x", "B-app", "c", "A", "a-app"}) {
        text += "[" + std::string(uninstall_64) + "\\" + name + "]\r\n";
        if (std::string_view(name).ends_with("-app")) {
            text += "\"DisplayName\"=\"Darvo PDF\"\r\n\"DisplayVersion\"=\"" + std::string(name) + "\"\r\n";
        }
    }
    add("apps.reg", text);

    const auto key = platform::open_registry_key(platform::RegistryPlace::local_machine_64,
                                                 "software\\MICROSOFT\\windows\\CurrentVersion\\Uninstall");
    ASSERT_TRUE(key.has_value());
    std::vector<std::string> names;
    // Indexes count up until the end status; any status other than found fails the test.
    for (std::uint32_t i = 0;; ++i) {
        const auto at = platform::registry_subkey_at(*key, i);
        if (at.status == platform::SubkeyAt::Status::end) break;
        ASSERT_EQ(at.status, platform::SubkeyAt::Status::found);
        names.push_back(at.name);
    }
    // Ordered by upper-cased names, as Windows orders them: "_" sorts after the letters.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a-app", "b", "B-app", "c", "_x"}));

    const auto found = find_installed("Darvo PDF");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "a-app");
}

// Nothing is cached between lookups: adding and then removing the file changes the next result
// each time.
TEST_F(RegistryFolder, EveryLookupReadsTheFolderAnew) {
    EXPECT_FALSE(find_installed("Darvo PDF").has_value());
    add("app.reg", registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\"\r\n\"DisplayVersion\"=\"1\""));
    ASSERT_TRUE(find_installed("Darvo PDF").has_value());
    fs::remove(dir / "app.reg");
    EXPECT_FALSE(find_installed("Darvo PDF").has_value());
}

// With ORVEL_REGISTRY_DIR unset, the folder is orvel-setup/registry under XDG_DATA_HOME, or else
// .local/share/orvel-setup/registry under HOME.
TEST(RegistryFolderDefault, LiesUnderTheUsersDataFolder) {
    struct Case {
        const char* name;
        bool xdg;  // XDG_DATA_HOME set, else only HOME
        fs::path under_root;
    };
    const std::vector<Case> cases = {
        {"XDG_DATA_HOME", true, "orvel-setup/registry"},
        {"HOME", false, ".local/share/orvel-setup/registry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir root;
        fs::create_directories(root.path() / c.under_root);
        test::write_file(root.path() / c.under_root / "app.reg",
                         registration("Darvo PDF", "\"DisplayName\"=\"Darvo PDF\""));
        const std::optional<std::string> root_text = root.path().string();
        ScopedEnv env{{{"ORVEL_REGISTRY_DIR", std::nullopt},
                       {"XDG_DATA_HOME", c.xdg ? root_text : std::nullopt},
                       {"HOME", c.xdg ? std::optional<std::string>("/nonexistent") : root_text}}};
        EXPECT_TRUE(find_installed("Darvo PDF").has_value());
    }
}

// Registry names and data are UTF-16; a broken unit or byte never takes its
// neighbours with it.
TEST(Unicode, InvalidUtf8BecomesOneReplacementPerMaximalBrokenSequence) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"A\xC3\xA9\xEB\xB2\xA0", u"A\u00E9\uBCA0", true},
        {"\xF0\x9F\x98\x80", u"\U0001F600", true},
        {"\xC0\xAF", u"\uFFFD\uFFFD", false},              // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},      // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
        {"\xE2\x82" "A", u"\uFFFDA", false},                   // cut short, then a character
        {"\xE2\x82", u"\uFFFD", false},                     // cut short by the end
        {"\x80x", u"\uFFFDx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.utf8));
        EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
        // The strict form gives no value for invalid input.
        EXPECT_EQ(utf8_to_utf16_strict(c.utf8).has_value(), c.valid);
        if (c.valid) {
            // Valid text must come back byte for byte from UTF-16.
            EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
        }
    }
}

// Each unpaired surrogate becomes one replacement; a low surrogate before a high one is two lone
// units, not a pair, and the strict form refuses them all.
TEST(Unicode, LoneSurrogatesBecomeReplacements) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const std::vector<Case> cases = {
        {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the wrong way round
        {u"\xD800", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
        EXPECT_FALSE(utf16_to_utf8_strict(c.utf16).has_value());
    }
}

}  // namespace
}  // namespace orvel

// The installer file under the temporary folder, and running it.
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install_support/scratch.hpp"
#include "install/installer_file.hpp"
#include "platform/files.hpp"
#include "support/loopback_server.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(InstallerFileName, KeepsTheSafeCharactersOfTheLastSegment) {
    struct Case {
        std::string file;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"dl/My App Setup 1.2.exe", "MyAppSetup1.2.exe"},
        {"https://cdn.example/a/b/Darvo_PDF-2.0.exe", "Darvo_PDF-2.0.exe"},
        {"dl\\win\\Setup-x64.exe", "Setup-x64.exe"},
        {"a/b\\c/d.exe", "d.exe"},
        {"a.exe", "a.exe"},
        {"%41%3a.exe", "413a.exe"},
        {"\xEC\x84\xA4\xEC\xB9\x98x.exe", "x.exe"},
        {"Setup.EXE", "setup.exe"},
        {"installer.exe?v=2", "setup.exe"},
        {".exe", "setup.exe"},
        {"..exe", "setup.exe"},
        {" .exe", "setup.exe"},  // the blank goes, which leaves a leading dot
        {"x.exe/", "setup.exe"},
        {"\xEC\x84\xA4\xEC\xB9\x98.exe", "setup.exe"},
        {"setup.msi", "setup.exe"},
        {"", "setup.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installer_file_name(c.file), c.name) << "file \"" << c.file << "\"";
    }
}

TEST(UserTempDirectory, IsAnAbsoluteTmpdirOrTmp) {
    struct Case {
        std::optional<std::string> tmpdir;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"/var/tmp/x", "/var/tmp/x"}, {std::nullopt, "/tmp"}, {"", "/tmp"}, {"relative/dir", "/tmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        ScopedEnv env{{{"TMPDIR", c.tmpdir}}};
        EXPECT_EQ(platform::user_temp_directory(), c.expected);
    }
}

class SaveInstaller : public ::testing::Test {
protected:
    ScratchDir temp;
    ScopedEnv env{{{"TMPDIR", temp.path().string()}}};
    fs::path folder = temp / "orvel-setup";
};

TEST_F(SaveInstaller, WritesTheBytesToAPrivateExecutableFile) {
    const auto bytes = bytes_of(std::string("MZ\0\x01\xff payload", 12));
    const auto saved = save_installer(bytes, "dl/Darvo PDF 2.0.exe");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->path, folder / "DarvoPDF2.0.exe");
    EXPECT_EQ(test::read_file(saved->path), std::string("MZ\0\x01\xff payload", 12));
    EXPECT_EQ(test::mode_of(saved->path), 0700u);
    EXPECT_EQ(test::mode_of(folder), 0700u);
}

TEST_F(SaveInstaller, CreatesMissingParentsOfTheFolder) {
    ScopedEnv deeper{{{"TMPDIR", (temp / "a/b").string()}}};
    const auto saved = save_installer(bytes_of("x"), "a.exe");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->path, temp / "a/b/orvel-setup/a.exe");
}

TEST_F(SaveInstaller, OverwritesAnEarlierFileOfTheSameNameAndItsMode) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    test::write_file(folder / "setup.exe", "an older and longer installer");
    fs::permissions(folder / "setup.exe", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

    const auto saved = save_installer(bytes_of("new"), "setup.msi");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(test::read_file(folder / "setup.exe"), "new");
    EXPECT_EQ(test::mode_of(folder / "setup.exe"), 0700u);
}

// The program runs the file with administrator rights from a folder under a
// temporary directory that every user can write to, so a folder that someone
// else could have planted or can change is refused before anything is written.
TEST_F(SaveInstaller, RefusesAFolderThatIsNotOursAlone) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
        const char* error;
        bool needs_root = false;  // to give the folder away
    };
    const std::vector<Case> cases = {
        {"symbolic link to a private folder",
         [](const fs::path& f, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, f); },
         "symbolic link"},
        {"dangling symbolic link",
         [](const fs::path& f, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere / "none", f); },
         "symbolic link"},
        {"group-writable",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_write);
         },
         "writable by others"},
        {"writable by all",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::all | fs::perms::sticky_bit);
         },
         "writable by others"},
        {"owned by another user",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);  // nobody
         },
         "owned by another user", true},
        {"a file", [](const fs::path& f, const fs::path&) { test::write_file(f, "x"); }, "not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            std::cerr << "case \"" << c.name << "\" needs root; not run\n";
            continue;
        }
        ScratchDir case_temp;
        ScopedEnv case_env{{{"TMPDIR", case_temp.path().string()}}};
        const fs::path case_folder = case_temp / "orvel-setup";
        const fs::path elsewhere = case_temp / "elsewhere";
        fs::create_directory(elsewhere);
        fs::permissions(elsewhere, fs::perms::owner_all);
        c.plant(case_folder, elsewhere);

        const auto saved = save_installer(bytes_of("payload"), "setup.exe");
        ASSERT_FALSE(saved.has_value());
        EXPECT_NE(saved.error().find(c.error), std::string::npos) << saved.error();
        EXPECT_NE(saved.error().find(case_folder.string()), std::string::npos) << saved.error();
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (fs::is_directory(fs::symlink_status(case_folder))) {
            EXPECT_TRUE(fs::is_empty(case_folder));
        }
    }
}

TEST_F(SaveInstaller, NeverWritesThroughASymbolicLinkInTheFolder) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path target = temp / "target";
    test::write_file(target, "untouched");
    fs::create_symlink(target, folder / "setup.exe");

    const auto saved = save_installer(bytes_of("payload"), "setup.exe");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(test::read_file(target), "untouched");
}

class RunInstaller : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(RunInstaller, PassesEachArgumentOnItsOwnAndInheritsEnvironmentAndDirectory) {
    const fs::path out = dir / "out";
    test::write_script(dir / "setup.exe", "for a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n"
                                          "printf '\\n%s\\n%s' \"$PWD\" \"$0\" >> \"$OUT\"");
    ScratchDir cwd;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd.path());
    ScopedEnv env{{{"OUT", out.string()}}};
    const std::vector<std::string> args = {"/S", "/allusers", "two words", ""};
    const auto code = run_installer_wait(dir / "setup.exe", args);
    fs::current_path(old_cwd);

    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(test::read_file(out),
              "[/S][/allusers][two words][]\n" + cwd.path().string() + "\n" + (dir / "setup.exe").string());
}

// The installer gets our standard handles and no other descriptor, also none
// that a library left without close-on-exec (as the HTTP client leaves its
// connections).
TEST_F(RunInstaller, GetsNoDescriptorBeyondTheStandardHandles) {
    constexpr int stray = 47;
    const int opened = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(opened, 0);
    ASSERT_EQ(::dup2(opened, stray), stray);
    ::close(opened);
    test::write_script(dir / "setup.exe", "[ -e /proc/$$/fd/2 ] || exit 10\n"
                                          "[ -e /proc/$$/fd/" + std::to_string(stray) + " ] && exit 11\n"
                                          "exit 0");
    const auto code = run_installer_wait(dir / "setup.exe", {});
    ::close(stray);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_NE(*code, 10) << "standard error was not passed on";
    EXPECT_NE(*code, 11) << "a descriptor other than the standard handles reached the installer";
    EXPECT_EQ(*code, 0);
}

TEST_F(RunInstaller, GivesTheExitCode) {
    for (const int code : {0, 3, 255}) {
        SCOPED_TRACE(code);
        test::write_script(dir / "setup.exe", "exit " + std::to_string(code));
        const auto result = run_installer_wait(dir / "setup.exe", {});
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, code);
    }
}

TEST_F(RunInstaller, FailsWithTheSystemsTextWhenThereIsNoExitCodeOrNoProgram) {
    struct Case {
        const char* name;
        std::string content;  // none: no file at all
        const char* error;
    };
    const std::vector<Case> cases = {
        {"ended by a signal", "#!/bin/sh\nkill -KILL $$\n", "SIGKILL"},
        {"not a program", std::string("\x13\x00\x99\xfe\x02 random bytes", 18), "Exec format error"},
        {"missing", "", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = dir / "setup.exe";
        fs::remove(program);
        if (!c.content.empty()) {
            test::write_file(program, c.content);
            fs::permissions(program, fs::perms::owner_all);
        }
        const auto result = run_installer_wait(program, {});
        ASSERT_FALSE(result.has_value()) << "exit code " << *result;
        EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    }
}

TEST(LineFile, CreatesOrTruncatesAndAppendsEachWrite) {
    ScratchDir dir;
    const fs::path path = dir / "log.txt";
    test::write_file(path, "an older and longer log");
    {
        auto file = platform::create_line_file(path.string());
        ASSERT_TRUE(file.has_value());
        file->write("pdf: verifying\n");
        file->write("pdf: installed 2.0\n");
    }
    EXPECT_EQ(test::read_file(path), "pdf: verifying\npdf: installed 2.0\n");
    EXPECT_FALSE(platform::create_line_file((dir / "missing/log.txt").string()).has_value());
}

}  // namespace
}  // namespace orvel

// The installer file under the temporary folder, and running it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "install_support/scratch.hpp"
#include "install/installer_file.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/loopback_server.hpp"
#include "support/test_deadline.hpp"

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

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `work` in a child process and waits for it within the test's time
// limit; its wait status, or none when it was still running then (it is
// killed). For work that may block for ever or is meant to be killed.
std::optional<int> status_of_child(const std::function<int()>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work());
    EXPECT_GT(pid, 0);
    int status = 0;
    while (std::chrono::steady_clock::now() < test::test_deadline()) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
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
    EXPECT_EQ(saved->path(), folder / "DarvoPDF2.0.exe");
    EXPECT_EQ(test::read_file(saved->path()), std::string("MZ\0\x01\xff payload", 12));
    EXPECT_EQ(test::mode_of(saved->path()), 0700u);
    EXPECT_EQ(test::mode_of(folder), 0700u);
    // The file was written under a name of its own first; none is left.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"DarvoPDF2.0.exe"});
}

TEST_F(SaveInstaller, CreatesMissingParentsOfTheFolder) {
    ScopedEnv deeper{{{"TMPDIR", (temp / "a/b").string()}}};
    const auto saved = save_installer(bytes_of("x"), "a.exe");
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->path(), temp / "a/b/orvel-setup/a.exe");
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
        {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0700), 0); },
         "not a directory"},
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

// Whatever stands at the installer's name is replaced, never opened: a link
// is not written through, a FIFO does not hold the run, and another name of a
// hard-linked file keeps its bytes and mode.
TEST_F(SaveInstaller, ReplacesWhateverStandsAtTheNameWithoutOpeningIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& at, const fs::path& other)> plant;
    };
    const std::vector<Case> cases = {
        {"symbolic link", [](const fs::path& at, const fs::path& other) { fs::create_symlink(other, at); }},
        {"hard link", [](const fs::path& at, const fs::path& other) { fs::create_hard_link(other, at); }},
        {"FIFO", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0700), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        const fs::path other = temp / "other";
        fs::remove(other);
        test::write_file(other, "untouched");
        fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        c.plant(folder / "setup.exe", other);

        // In a child: an open that waits for a FIFO's reader would hold the
        // test until its limit.
        const auto status = status_of_child([] { return save_installer(bytes_of("payload"), "setup.exe") ? 0 : 1; });
        ASSERT_TRUE(status.has_value()) << "the save was still waiting at the test's time limit";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "setup.exe")));
        EXPECT_EQ(test::read_file(folder / "setup.exe"), "payload");
        EXPECT_EQ(test::read_file(other), "untouched");
        EXPECT_EQ(test::mode_of(other), 0604u);
    }
}

// A write that fails or is cut short (here by the file size limit, which kills
// a process as an interruption would) leaves nothing that could be run, and
// nothing under the installer's name.
TEST_F(SaveInstaller, AWriteCutShortLeavesNothingRunnable) {
    struct Case {
        const char* name;
        bool killed;
    };
    for (const Case c : {Case{"killed during the write", true}, Case{"write fails", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        const auto status = status_of_child([&] {
            const rlimit limit{64 * 1024, 64 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            if (!c.killed) ::signal(SIGXFSZ, SIG_IGN);
            const auto saved = save_installer(std::vector<std::uint8_t>(1024 * 1024, 'x'), "setup.exe");
            if (saved) return 11;
            return saved.error() == "File too large" ? 0 : 12;
        });
        ASSERT_TRUE(status.has_value());
        if (c.killed) {
            ASSERT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGXFSZ) << "status " << *status;
        } else {
            ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
            EXPECT_EQ(WEXITSTATUS(*status), 0);
        }
        ASSERT_TRUE(fs::is_directory(folder));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "setup.exe")));
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_EQ(test::mode_of(entry.path()) & 0111, 0u) << entry.path();
            EXPECT_TRUE(c.killed) << "a failed write left " << entry.path();
        }
    }
}

// A script installer that says which run it belongs to as its first and its
// last act, with enough between them that a file mixed from two of them shows.
std::string marking_installer(const std::string& id) {
    return "#!/bin/sh\nprintf 'start %s\\n' " + id + " >> \"$MARKS/" + id + "\"\n" +
           std::string(200 * 1024, '#') + "\nprintf 'end %s\\n' " + id + " >> \"$MARKS/" + id + "\"\n";
}

// Several runs at once with one temporary folder and one installer name: each
// runs exactly its own installer, and none removes another's file.
TEST_F(SaveInstaller, ConcurrentRunsEachRunExactlyTheirOwnInstaller) {
    ScratchDir marks;
    ScopedEnv marks_env{{{"MARKS", marks.path().string()}}};
    constexpr int runs = 6;
    constexpr int rounds = 5;
    std::vector<std::string> failures[runs];
    std::vector<std::thread> threads;
    for (int run = 0; run < runs; ++run) {
        threads.emplace_back([&, run] {
            for (int round = 0; round < rounds; ++round) {
                const std::string id = std::to_string(run) + "-" + std::to_string(round);
                auto saved = save_installer(bytes_of(marking_installer(id)), "setup.exe");
                if (!saved) {
                    failures[run].push_back(id + ": " + saved.error());
                    continue;
                }
                const auto code = run_installer_wait(*saved, {});
                if (!code || *code != 0) failures[run].push_back(id + ": " + (code ? "exit code" : code.error()));
                saved->remove();
            }
        });
    }
    for (auto& thread : threads) thread.join();

    for (int run = 0; run < runs; ++run) {
        EXPECT_EQ(failures[run], std::vector<std::string>{}) << "run " << run;
        for (int round = 0; round < rounds; ++round) {
            const std::string id = std::to_string(run) + "-" + std::to_string(round);
            EXPECT_EQ(test::read_file_if_any(marks / id), "start " + id + "\nend " + id + "\n");
        }
    }
    EXPECT_EQ(names_in(marks.path()).size(), std::size_t{runs * rounds});
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

// Private folders and held files on their own, with a folder swapped or a
// name taken over between the steps, as another user or another run could.
class PrivateFile : public ::testing::Test {
protected:
    std::expected<platform::HeldFile, std::string> write(const platform::PrivateFolder& in, std::string_view name,
                                                         const std::string& bytes) {
        return platform::write_private_file(in, name, bytes_of(bytes), platform::FileUse::program);
    }
    // An installer that leaves `mark` in the marks file and nothing else.
    static std::string marking(const std::string& mark) {
        return "#!/bin/sh\nprintf '%s\\n' " + mark + " >> \"$MARKS/marks\"\n";
    }
    std::string marks() const { return test::read_file_if_any(marks_dir / "marks"); }

    ScratchDir temp;
    ScratchDir marks_dir;
    ScopedEnv env{{{"MARKS", marks_dir.path().string()}}};
    fs::path folder = temp / "orvel-setup";
};

// The folder is swapped for another one (of someone else, who has put a
// program of theirs at the installer's name) after it was checked: the write
// and the run stay in the folder that was checked.
TEST_F(PrivateFile, EverythingHappensInTheFolderThatWasChecked) {
    for (const bool swap_before_write : {true, false}) {
        SCOPED_TRACE(swap_before_write ? "swapped before the write" : "swapped before the run");
        fs::remove_all(folder);
        fs::remove_all(temp / "checked");
        std::filesystem::remove(marks_dir / "marks");
        const auto swap = [&] {
            fs::rename(folder, temp / "checked");
            fs::create_directory(folder);
            test::write_script(folder / "setup.exe", "printf 'planted\\n' >> \"$MARKS/marks\"");
        };

        auto checked = platform::open_private_folder(folder);
        ASSERT_TRUE(checked.has_value()) << checked.error();
        if (swap_before_write) swap();
        auto held = write(*checked, "setup.exe", marking("ours"));
        ASSERT_TRUE(held.has_value()) << held.error();
        if (!swap_before_write) swap();
        const auto code = platform::run_and_wait(*held, {});
        ASSERT_TRUE(code.has_value()) << code.error();

        EXPECT_EQ(marks(), "ours\n");
        EXPECT_EQ(test::read_file_if_any(temp / "checked" / "setup.exe"), marking("ours"));
        held->remove();
        EXPECT_FALSE(fs::exists(temp / "checked" / "setup.exe"));
        EXPECT_TRUE(fs::exists(folder / "setup.exe"));  // the other folder's file is not ours to remove
    }
}

// Two runs write the same name one after the other before either starts: each
// starts its own bytes, and the first one's removal leaves the second's file.
TEST_F(PrivateFile, EachWriteOfOneNameRunsAndRemovesOnlyItsOwnFile) {
    auto checked = platform::open_private_folder(folder);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    auto first = write(*checked, "setup.exe", marking("first"));
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = write(*checked, "setup.exe", marking("second"));
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->path(), second->path());

    ASSERT_TRUE(platform::run_and_wait(*first, {}).has_value());
    EXPECT_EQ(marks(), "first\n");
    first->remove();
    ASSERT_TRUE(fs::exists(folder / "setup.exe"));
    EXPECT_EQ(test::read_file(folder / "setup.exe"), marking("second"));

    ASSERT_TRUE(platform::run_and_wait(*second, {}).has_value());
    EXPECT_EQ(marks(), "first\nsecond\n");
    second->remove();
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
}

TEST_F(PrivateFile, OnlyAProgramIsMadeExecutable) {
    auto checked = platform::open_private_folder(folder);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    const auto program = platform::write_private_file(*checked, "a.exe", bytes_of("a"), platform::FileUse::program);
    const auto data = platform::write_private_file(*checked, "b.dll", bytes_of("b"), platform::FileUse::data);
    ASSERT_TRUE(program.has_value() && data.has_value());
    EXPECT_EQ(test::mode_of(program->path()), 0700u);
    EXPECT_EQ(test::mode_of(data->path()), 0600u);
    EXPECT_EQ(test::read_file(data->path()), "b");
}

TEST_F(PrivateFile, ANameWithASeparatorIsRefused) {
    auto checked = platform::open_private_folder(folder);
    ASSERT_TRUE(checked.has_value()) << checked.error();
    for (const std::string_view name : {"", ".", "..", "../setup.exe", "a/b.exe"}) {
        SCOPED_TRACE(name);
        const auto held = platform::write_private_file(*checked, name, bytes_of("x"), platform::FileUse::program);
        ASSERT_FALSE(held.has_value());
        EXPECT_EQ(held.error(), "Invalid argument");
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"orvel-setup"});
}

class RunInstaller : public ::testing::Test {
protected:
    // `content` saved as the installer, as the install flow saves it.
    platform::HeldFile saved(const std::string& content) {
        auto held = save_installer(bytes_of(content), "setup.exe");
        EXPECT_TRUE(held.has_value()) << held.error();
        return held ? std::move(*held) : platform::HeldFile();
    }

    ScratchDir dir;
    ScopedEnv env{{{"TMPDIR", dir.path().string()}}};
};

TEST_F(RunInstaller, PassesEachArgumentOnItsOwnAndInheritsEnvironmentAndDirectory) {
    const fs::path out = dir / "out";
    const auto installer = saved("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$OUT\"\n"
                                 "printf '\\n%s' \"$PWD\" >> \"$OUT\"\n");
    ScratchDir cwd;
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd.path());
    ScopedEnv out_env{{{"OUT", out.string()}}};
    const std::vector<std::string> args = {"/S", "/allusers", "two words", ""};
    const auto code = run_installer_wait(installer, args);
    fs::current_path(old_cwd);

    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(test::read_file(out), "[/S][/allusers][two words][]\n" + cwd.path().string());
}

// A program (not a script, whose interpreter names the descriptor it reads)
// is told the saved file's path as its name, and is that file.
TEST_F(RunInstaller, AProgramIsToldItsPathAsItsName) {
    const fs::path out = dir / "out";
    const auto installer = saved(test::read_file("/bin/sh"));
    ScopedEnv out_env{{{"OUT", out.string()}}};
    const std::vector<std::string> args = {
        "-c", "tr '\\0' '\\n' < /proc/$$/cmdline > \"$OUT\"; readlink /proc/$$/exe >> \"$OUT\""};
    const auto code = run_installer_wait(installer, args);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 0);
    const std::string path = installer.path().string();
    EXPECT_EQ(test::read_file(out), path + "\n-c\n" + args[1] + "\n" + path + "\n");
}

// The installer gets our standard handles and no other descriptor, also none
// that a library left without close-on-exec (as the HTTP client leaves its
// connections), but the read-only one of its own file, descriptor 3.
TEST_F(RunInstaller, GetsNoDescriptorBeyondTheStandardHandlesAndItsOwnFile) {
    constexpr int stray = 47;
    const int opened = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(opened, 0);
    ASSERT_EQ(::dup2(opened, stray), stray);
    ::close(opened);
    const fs::path out = dir / "fds";
    ScopedEnv out_env{{{"OUT", out.string()}}};
    // Only builtins until the check is done: a redirection would open
    // descriptors of the shell's own. The shell reads the script through one
    // more descriptor of the same file.
    const auto installer = saved("#!/bin/sh\n"
                                 "fd=/proc/$$/fd\n"
                                 "[ -e $fd/2 ] || exit 10\n"
                                 "n=4; while [ $n -lt 100 ]; do\n"
                                 "  [ -e $fd/$n ] && ! [ $fd/$n -ef $fd/3 ] && exit 11; n=$((n+1))\n"
                                 "done\n"
                                 "readlink /proc/$$/fd/3 > \"$OUT\"\n");
    const auto code = run_installer_wait(installer, {});
    ::close(stray);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_NE(*code, 10) << "standard error was not passed on";
    EXPECT_NE(*code, 11) << "a descriptor other than the standard handles and its own file reached the installer";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(test::read_file(out), installer.path().string() + "\n");
}

TEST_F(RunInstaller, GivesTheExitCode) {
    for (const int code : {0, 3, 255}) {
        SCOPED_TRACE(code);
        const auto result = run_installer_wait(saved("#!/bin/sh\nexit " + std::to_string(code)), {});
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, code);
    }
}

TEST_F(RunInstaller, FailsWithTheSystemsTextWhenThereIsNoExitCodeOrNoProgram) {
    struct Case {
        const char* name;
        std::string content;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"ended by a signal", "#!/bin/sh\nkill -KILL $$\n", "SIGKILL"},
        {"not a program", std::string("\x13\x00\x99\xfe\x02 random bytes", 18), "Exec format error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run_installer_wait(saved(c.content), {});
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

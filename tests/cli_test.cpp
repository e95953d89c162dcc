// The command-line install mode, end to end: the real test build of the
// program against a loopback HTTPS release server reached through a loopback
// proxy, with signed releases.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/cli.hpp"
#include "commands_support/release_site.hpp"
#include "install_support/scratch.hpp"
#include "support/child_process.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::ProgramRun;
using test::read_file;
using test::StdoutMode;
using test::write_file;

const std::string image_404_line =
    "image: FAILED HTTP status client error (404 Not Found) for url "
    "(https://downloads.orvel.test/orvel-downloads/image/latest.json)\n";
const std::string pdf_lines = "pdf: verifying\npdf: installing\npdf: installed 1.4.2\n";

// The release host of the test build, whose environment the program inherits:
// the PDF app is released (an installer that exits 0), the image app has no
// manifest yet (404).
class CommandLine : public ::testing::Test {
protected:
    CommandLine() {
        site_.publish(test::pdf_manifest_path, "1.4.2", "orvel-pdf-setup.exe", "#!/bin/sh\nexit 0\n",
                      test::test_pdf_key());
    }

    ProgramResult run(std::vector<std::string> args, StdoutMode mode = StdoutMode::capture) {
        return run_as(ORVEL_TEST_PROGRAM, std::move(args), {}, mode);
    }

    ProgramResult run_as(std::string program, std::vector<std::string> args, test::EnvChanges env,
                         StdoutMode mode = StdoutMode::capture) {
        ProgramRun run{std::move(program), std::move(args), std::move(env), mode};
        // Without a display the windowed mode fails fast instead of opening.
        run.env.emplace_back("DISPLAY", std::nullopt);
        run.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
        auto result = test::run_program(run);
        if (!result) throw std::runtime_error(result.error());
        EXPECT_FALSE(result->timed_out);
        return std::move(*result);
    }

    fs::path path(std::string_view name) const { return dir_ / name; }

    test::ReleaseSite site_;
    test::ScratchDir dir_;
};

struct ArgumentCase {
    std::string name;
    std::vector<std::string> args;  // "@log" and "@log2" stand for log file paths
    std::string expected_stdout;
    int expected_exit;
    std::string expected_log;       // content of @log; "-" when it must not exist
    std::string expected_log2 = "-";
};

TEST_F(CommandLine, ArgumentsChooseIdsAndLogFile) {
    const std::vector<ArgumentCase> cases = {
        {"one id, no log", {"--install", "pdf"}, pdf_lines, 0, "-"},
        {"success and failure, logged", {"--install", "pdf,image", "--log", "@log"}, pdf_lines + image_404_line, 1,
         pdf_lines + image_404_line},
        {"log before install", {"--log", "@log", "--install", "pdf"}, pdf_lines, 0, pdf_lines},
        {"log as the last argument", {"--install", "pdf", "--log"}, pdf_lines, 0, "-"},
        {"only the first log counts", {"--install", "image", "--log", "@log", "--log", "@log2"}, image_404_line, 1,
         image_404_line, "-"},
        {"only the first install counts", {"--install", "pdf", "--install", "image"}, pdf_lines, 0, "-"},
        {"the value after install is taken whole", {"--install", "--log", "@log"}, "--log: FAILED unknown app\n", 1,
         "--log: FAILED unknown app\n"},
        {"ids trimmed, blanks dropped, duplicates kept",
         {"--install", " foo ,\u00a0\u3000, bar\u3000,foo"},
         "foo: FAILED unknown app\nbar: FAILED unknown app\nfoo: FAILED unknown app\n", 1, "-"},
        {"a zero-width space is no white space", {"--install", "pdf\u200b"}, "pdf\u200b: FAILED unknown app\n", 1, "-"},
        {"empty value", {"--install", "", "--log", "@log"}, "", 0, ""},
        {"only commas and blanks", {"--install", " , ,", "--log", "@log"}, "", 0, ""},
        {"case matters for ids", {"--install", "PDF"}, "PDF: FAILED unknown app\n", 1, "-"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("out.log"));
        fs::remove(path("out2.log"));
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a == "@log") a = path("out.log").string();
            if (a == "@log2") a = path("out2.log").string();
        }
        const ProgramResult result = run(args);
        EXPECT_EQ(result.standard_output, c.expected_stdout);
        EXPECT_EQ(result.exit_code, c.expected_exit);
        EXPECT_EQ(result.standard_error, "");
        if (c.expected_log == "-") {
            EXPECT_FALSE(fs::exists(path("out.log")));
        } else {
            EXPECT_EQ(read_file(path("out.log")), c.expected_log);
        }
        if (c.expected_log2 == "-") {
            EXPECT_FALSE(fs::exists(path("out2.log")));
        }
    }
}

TEST_F(CommandLine, WithoutAnInstallValueTheWindowStartsAndTheLogIsUntouched) {
    write_file(path("kept.log"), "earlier run\n");
    const std::vector<std::vector<std::string>> windowed = {
        {},
        {"--install"},
        {"pdf", "--install"},
        {"--INSTALL", "pdf"},
        {"--install=pdf"},
        {"--log", path("kept.log").string()},
        {"--log", path("new.log").string(), "--install"},
    };
    for (const auto& args : windowed) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ProgramResult result = run(args);
        // No display here: the windowed mode reports its start failure.
        EXPECT_NE(result.exit_code, 0);
        EXPECT_EQ(result.standard_output, "");
        EXPECT_TRUE(result.standard_error.starts_with("failed to start orvel Setup: ")) << result.standard_error;
    }
    EXPECT_EQ(read_file(path("kept.log")), "earlier run\n");
    EXPECT_FALSE(fs::exists(path("new.log")));
}

#ifdef ORVEL_TEST_WINDOW_MODULE
// The window's libraries come with the window module, which the command-line
// mode never loads: that is most of the program's start-up time and memory.
// The loader's own report of what it loads tells; the windowed run is there
// to show that the report names the window's libraries when they do load.
TEST_F(CommandLine, OnlyTheWindowLoadsTheWindowLibraries) {
    struct Case {
        std::vector<std::string> args;
        bool window_libraries;
    };
    for (const Case& c : {Case{{"--install", "pdf"}, false}, Case{{}, true}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProgramResult result = run_as(ORVEL_TEST_PROGRAM, c.args, {{"LD_DEBUG", "libs"}});
        const std::string& loaded = result.standard_error;
        EXPECT_NE(loaded.find("libcurl"), std::string::npos) << "no loader report";
        // The module itself is loaded through the descriptor it was checked on.
        for (const std::string library : {"libgtk-3", "libwebkit2gtk", "/proc/self/fd/"}) {
            EXPECT_EQ(loaded.find(library) != std::string::npos, c.window_libraries) << library;
        }
    }
}

// The program loads its window module only after reading the module's own
// headers, and calls in only when the module carries the program's build
// identity. A module that is missing, cut short, not a module at all, or of
// another build is a start failure with a message, never a signal; the
// command-line mode does not need the module and still installs.
TEST_F(CommandLine, UnusableWindowModuleIsAStartFailure) {
    const std::string module = read_file(fs::path(ORVEL_TEST_PROGRAM).parent_path() / ORVEL_TEST_WINDOW_MODULE);
    const std::string identity_mark = "orvel-build:";
    const std::size_t identity = module.find(identity_mark);
    ASSERT_NE(identity, std::string::npos) << "the module carries no build identity";
    // The window has nothing of the install road: not even the release host
    // that the program's own copy of it is built with.
    EXPECT_EQ(module.find("downloads.orvel.test"), std::string::npos);
    EXPECT_NE(read_file(ORVEL_TEST_PROGRAM).find("downloads.orvel.test"), std::string::npos);
    std::string other_build = module;
    char& digit = other_build[identity + identity_mark.size()];
    digit = digit == '0' ? '1' : '0';

    struct Case {
        std::string name;
        std::optional<std::string> bytes;  // none: no module beside the program
        std::string why;                   // a part of the message
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, "No such file or directory"},
        {"64 bytes", module.substr(0, 64), "truncated or damaged"},
        {"4096 bytes", module.substr(0, 4096), "truncated or damaged"},
        {"half", module.substr(0, module.size() / 2), "truncated or damaged"},
        {"all but its last byte", module.substr(0, module.size() - 1), "truncated or damaged"},
        {"a text file", std::string("not a module\n"), "not a shared object"},
        {"another build", other_build, "of another build"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = path(c.name);
        fs::create_directory(folder);
        const fs::path program = folder / "orvel-setup-test";
        fs::copy_file(ORVEL_TEST_PROGRAM, program);
        if (c.bytes) {
            write_file(folder / ORVEL_TEST_WINDOW_MODULE, *c.bytes);
        }
        const ProgramResult failed = run_as(program.string(), {}, {});
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_TRUE(failed.standard_error.starts_with("failed to start orvel Setup: window module "))
            << failed.standard_error;
        EXPECT_NE(failed.standard_error.find(ORVEL_TEST_WINDOW_MODULE), std::string::npos) << failed.standard_error;
        EXPECT_NE(failed.standard_error.find(c.why), std::string::npos) << failed.standard_error;

        const ProgramResult installed = run_as(program.string(), {"--install", "pdf"}, {});
        EXPECT_EQ(installed.standard_output, pdf_lines);
        EXPECT_EQ(installed.exit_code, 0);
    }
}
#endif

TEST_F(CommandLine, ExistingLogIsTruncatedEvenWhenNothingIsPrinted) {
    write_file(path("out.log"), "an older run's lines\n");
    const ProgramResult result = run({"--install", ",", "--log", path("out.log").string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(fs::exists(path("out.log")));
    EXPECT_EQ(read_file(path("out.log")), "");
}

TEST_F(CommandLine, UnopenableLogIsSilentlyNoLog) {
    // A FIFO that nobody reads cannot be opened for writing without waiting
    // for a reader: it counts as not openable rather than holding the run.
    ASSERT_EQ(::mkfifo(path("fifo.log").c_str(), 0600), 0);
    for (const fs::path& log : {path("no-such-folder/out.log"), path("fifo.log")}) {
        SCOPED_TRACE(log.string());
        const ProgramResult result = run({"--install", "pdf", "--log", log.string()});
        EXPECT_EQ(result.standard_output, pdf_lines);
        EXPECT_EQ(result.standard_error, "");
        EXPECT_EQ(result.exit_code, 0);
    }
}

TEST_F(CommandLine, MissingOrBrokenStandardOutputNeverStopsTheRun) {
    for (const StdoutMode mode : {StdoutMode::closed, StdoutMode::broken}) {
        SCOPED_TRACE(mode == StdoutMode::closed ? "closed" : "broken pipe");
        fs::remove(path("out.log"));
        const ProgramResult result = run({"--install", "pdf,image", "--log", path("out.log").string()}, mode);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(read_file(path("out.log")), pdf_lines + image_404_line);
    }
}

TEST_F(CommandLine, InstallerFileIsGoneAfterTheRun) {
    const ProgramResult result = run({"--install", "pdf"});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_TRUE(fs::is_directory(site_.temp_folder() / "orvel-setup"));
    EXPECT_FALSE(fs::exists(site_.temp_folder() / "orvel-setup" / "orvel-pdf-setup.exe"));
}

// A registry file far past the size bound, in a run whose memory could not
// hold it: the run goes on as if the file were not there. Read whole, it
// ended the run in std::bad_alloc before any line.
TEST_F(CommandLine, AnOversizedRegistryFileIsSkippedWithinAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
    const fs::path registry = path("registry");
    fs::create_directories(registry);
    const fs::path big = registry / "big.reg";
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{256} << 20), 0);  // sparse: it costs no disk
    ::close(fd);
    const ProgramResult result =
        run_as("/bin/sh", {"-c", "ulimit -v 1048576 && exec \"$0\" --install pdf", ORVEL_TEST_PROGRAM},
               {{"ORVEL_REGISTRY_DIR", registry.string()}});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.standard_output, pdf_lines);
    EXPECT_EQ(result.exit_code, 0);
#endif
}

// Several programs at once with one temporary folder, the two apps' manifests
// naming the same installer file: each run starts exactly the installer it
// verified (one that says which app it is first and last, with enough bytes
// between that a file mixed from both shows), and reports only that one.
TEST_F(CommandLine, ConcurrentRunsEachStartTheInstallerTheyVerified) {
    const auto installer = [](const std::string& app) {
        return "#!/bin/sh\nprintf 'start " + app + "\\n' >> \"$MARKS/$RUN\"\n#" + std::string(2 << 20, 'x') +
               "\nprintf 'end " + app + "\\n' >> \"$MARKS/$RUN\"\n";
    };
    site_.publish(test::pdf_manifest_path, "1.4.2", "setup.exe", installer("pdf"), test::test_pdf_key());
    site_.publish(test::image_manifest_path, "2.0", "setup.exe", installer("image"), test::test_image_key());
    const fs::path marks = path("marks");
    fs::create_directory(marks);
    const auto app_of = [](int run) { return run % 2 == 0 ? std::string("pdf") : std::string("image"); };

    constexpr int runs = 10;
    std::vector<ProgramResult> results(runs);
    std::vector<std::thread> threads;
    for (int run = 0; run < runs; ++run) {
        threads.emplace_back([&, run] {
            results[run] = run_as(ORVEL_TEST_PROGRAM, {"--install", app_of(run)},
                                  {{"MARKS", marks.string()}, {"RUN", std::to_string(run)}});
        });
    }
    for (auto& thread : threads) thread.join();

    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string app = app_of(run);
        const std::string version = app == "pdf" ? "1.4.2" : "2.0";
        EXPECT_EQ(results[run].standard_output, app + ": verifying\n" + app + ": installing\n" + app +
                                                    ": installed " + version + "\n");
        EXPECT_EQ(test::read_file_if_any(marks / std::to_string(run)), "start " + app + "\nend " + app + "\n");
    }
    EXPECT_TRUE(fs::is_empty(site_.temp_folder() / "orvel-setup"));
}

// The line forms, including a failure with an empty message, whose final
// blank stays; progress never prints.
TEST(EventLines, EachKindHasItsLine) {
    const test::ScratchDir dir;
    LogSink log;
    log.file = platform::create_line_file((dir / "l.log").string());
    ASSERT_TRUE(log.file.has_value());
    print_event(log, ProgressEvent{"pdf", 1000, 1000});
    print_event(log, VerifyingEvent{"pdf"});
    print_event(log, InstallingEvent{"pdf"});
    print_event(log, DoneEvent{"pdf", "1.4.2"});
    print_event(log, FailedEvent{"image", ""});
    print_event(log, FailedEvent{"x y", "verify: sha512 mismatch"});
    log.file.reset();
    EXPECT_EQ(read_file(dir / "l.log"),
              "pdf: verifying\npdf: installing\npdf: installed 1.4.2\nimage: FAILED \nx y: FAILED verify: sha512 mismatch\n");
}

}  // namespace
}  // namespace orvel

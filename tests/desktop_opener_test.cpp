// The desktop opener: found on absolute PATH entries only, started without
// waiting, and its exit collected.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands_support/fixtures.hpp"
#include "install_support/scratch.hpp"
#include "platform/process.hpp"
#include "support/loopback_server.hpp"

namespace orvel {
namespace {

using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Runs the test body from inside `dir`, restoring the old working directory.
class InsideDirectory {
public:
    // The old directory is captured in the initializer list, before the body switches, so the
    // destructor can restore it however the test ends, including a failed ASSERT that returns
    // early.
    explicit InsideDirectory(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InsideDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Every test gets a fresh scratch folder. Only bin starts with a working fake opener that logs to
// opener.log; later, work, work/rel and empty start with no opener, and each test decides what
// goes there.
class DesktopOpener : public ::testing::Test {
protected:
    // log_ is built from dir_, which works only because dir_ is declared before log_: members are
    // initialised in declaration order.
    DesktopOpener() : log_(dir_.path() / "opener.log") {
        for (const char* sub : {"bin", "later", "work", "work/rel", "empty"}) {
            fs::create_directories(dir_.path() / sub);
        }
        // The fake opener adds a line to log_ each time it starts. The tests read those lines back
        // through wait_for_opener or read_opener_log.
        test::write_fake_opener(dir_.path() / "bin", log_);
    }

    test::ScratchDir dir_;
    fs::path log_;
};

TEST_F(DesktopOpener, StartsTheFirstExecutableOnPathWithOneArgument) {
    // An entry whose xdg-open cannot be run (no execute bit, a folder) is passed over.
    { std::ofstream(dir_.path() / "empty" / "xdg-open") << "#!/bin/sh\nexit 0\n"; }
    fs::create_directories(dir_.path() / "work" / "xdg-open");
    // The two unusable candidates come before bin. The opener is found only if the search skips
    // both and goes on to bin; a search that stopped at the first matching name would fail here.
    const std::string path =
        (dir_.path() / "empty").string() + ":" + (dir_.path() / "work").string() + ":" + (dir_.path() / "bin").string();
    test::ScopedEnv env({{"PATH", path}});

    // The target holds a blank, double quotes, an ampersand and $HOME, all of which a shell would
    // split or expand. Comparing the logged argument byte for byte shows it arrived as one
    // untouched argument.
    const std::string target = "https://orvel.example/a b?\"c\"&d=$HOME";
    ASSERT_TRUE(platform::open_with_desktop(target).has_value());
    // open_with_desktop returns without waiting for the opener, so the log is read through
    // wait_for_opener rather than straight away.
    const auto starts = test::wait_for_opener(log_, target);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argc, 1);
    EXPECT_EQ(starts[0].argument, target);
    // Nobody waits for it, yet it leaves no zombie behind.
    EXPECT_TRUE(test::wait_until_reaped(starts[0].pid));
}

// The opener, and whatever it starts, gets the standard handles and none of
// our other descriptors, also none left without close-on-exec.
TEST_F(DesktopOpener, PassesNoDescriptorBeyondTheStandardHandles) {
    // A number well above the standard handles. dup2 below puts the /dev/null descriptor exactly
    // there, so the script can look for it by number.
    constexpr int stray = 47;
    const int opened = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(opened, 0);
    // The descriptor made by dup2 has close-on-exec cleared, so 47 survives exec unless
    // open_with_desktop closes it itself.
    ASSERT_EQ(::dup2(opened, stray), stray);
    ::close(opened);
    {
        std::ofstream out(dir_.path() / "later" / "xdg-open", std::ios::trunc);
        // The script checks descriptors 2 and 47 and appends to its argument the numbers it finds.
        // The expected argument, ending in " 2", means stderr was present and 47 was not.
        out << "#!/bin/sh\n"
            << "seen=''\n"
            << "for n in 2 " << stray << "; do [ -e /proc/$$/fd/$n ] && seen=\"$seen $n\"; done\n"
            << "printf '%s\\t%s\\t%s\\n' \"$$\" \"$#\" \"$1$seen\" >> '" << log_.string() << "'\n";
    }
    // owner_all replaces the mode ofstream created and adds the execute bit. Without that bit the
    // script would be skipped, like the one in empty.
    fs::permissions(dir_.path() / "later" / "xdg-open", fs::perms::owner_all);
    test::ScopedEnv env({{"PATH", (dir_.path() / "later").string()}});

    // The stray descriptor is closed straight after this call and before any ASSERT can return, so
    // it never outlives the test.
    const auto started = platform::open_with_desktop("https://orvel.example/");
    ::close(stray);
    ASSERT_TRUE(started.has_value()) << started.error();
    // The script's log line is complete only once the script has exited. Waiting until no children
    // remain lets the read below see it.
    ASSERT_TRUE(test::wait_until_no_children());
    const auto starts = test::read_opener_log(log_);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].argument, "https://orvel.example/ 2");
}

// Each PATH holds only empty or relative entries, or the empty folder. Under the old shell rule,
// "", "." or "rel" would mean work or work/rel, and both hold a working fake opener, so any wrong
// start would appear in the log checked at the end.
TEST_F(DesktopOpener, EmptyAndRelativePathEntriesNeverMeanTheCurrentDirectory) {
    test::write_fake_opener(dir_.path() / "work", log_);
    test::write_fake_opener(dir_.path() / "work" / "rel", log_);
    InsideDirectory inside(dir_.path() / "work");
    for (const std::string& path : std::vector<std::string>{"", ":", ".", "::.:", "rel", "./rel:", ":" + (dir_.path() / "empty").string()}) {
        SCOPED_TRACE("PATH=" + path);
        test::ScopedEnv env({{"PATH", path}});
        const auto started = platform::open_with_desktop("https://orvel.example/");
        ASSERT_FALSE(started.has_value());
        // The same text comes back whether PATH is empty or lists only unusable entries.
        EXPECT_EQ(started.error(), "xdg-open: No such file or directory");
    }
    EXPECT_THAT(test::read_opener_log(log_), IsEmpty());
}

// The file is executable by its mode but is no valid program. The PATH search accepts it, and the
// failure comes only when exec runs it.
TEST_F(DesktopOpener, OpenerThatCannotBeExecutedIsTheSystemsText) {
    const fs::path broken = dir_.path() / "later" / "xdg-open";
    { std::ofstream(broken) << "\x7f" "ELF garbage"; }
    fs::permissions(broken, fs::perms::owner_all);
    test::ScopedEnv env({{"PATH", (dir_.path() / "later").string()}});
    const auto started = platform::open_with_desktop("https://orvel.example/");
    ASSERT_FALSE(started.has_value());
    // The exec failure reaches the caller as open_with_desktop's own error, not as an exit status
    // from a child.
    EXPECT_EQ(started.error(), "xdg-open: Exec format error");
}

}  // namespace
}  // namespace orvel

// Starting programs and waiting for them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "platform/detail_win.hpp"
#include "platform/process.hpp"
#include "support.hpp"

#include <shellapi.h>

namespace orvel {
namespace {

// CommandLineToArgvW is the reference split for a line. Its result is one block freed with
// LocalFree after the strings are copied out.
std::vector<std::wstring> split_like_the_system(const std::wstring& line) {
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(parts, parts + count);
    LocalFree(parts);
    return out;
}

// Each entry exercises a quoting rule: an empty argument, a blank, a tab, embedded quotes, a lone
// quote, trailing backslashes that must double before a closing quote, backslash runs before a
// quote, runs of blanks, non-ASCII text, and a bare switch.
const std::wstring awkward_arguments[] = {
    L"plain",
    L"",
    L"two words",
    L"tab\there",
    L"say \"hi\"",
    L"\"",
    L"trailing\\",
    L"C:\\path with blanks\\",
    L"back\\\\slashes\\\\\"quoted\\\"",
    L"many   blanks  ",
    L"\u00fcml\u00e4ut \u4e2d",
    L"/S",
};

TEST(CommandLine, EveryArgumentSplitsBackUnchanged) {
    const std::wstring program = L"C:\\Program Files\\orvel\\setup.exe";
    const std::vector<std::wstring> args(std::begin(awkward_arguments), std::end(awkward_arguments));
    // The program path holds a blank, so it must come back whole as the first part, with one part
    // per argument after it.
    const std::vector<std::wstring> parts = split_like_the_system(platform::win::command_line(program, args));

    ASSERT_EQ(parts.size(), args.size() + 1);
    EXPECT_EQ(parts[0], program);
    for (std::size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(parts[i + 1], args[i]) << test::narrow(args[i]);
    }
}

TEST(CommandLine, QuotesOnlyWhatNeedsQuotes) {
    const std::wstring args[] = {L"/S", L"/allusers"};
    // The program is quoted even though it has no blank, while "/S" and "/allusers" stay bare.
    EXPECT_EQ(platform::win::command_line(L"C:\\Temp\\orvel-setup\\setup.exe", args),
              L"\"C:\\Temp\\orvel-setup\\setup.exe\" /S /allusers");
}

// Codes above INT32_MAX wrap: 4294967295 (0xFFFFFFFF) is -1 and 2147483648 (0x80000000) is
// INT32_MIN. 256 stays 256, so the code is not cut to a byte.
TEST(RunAndWait, ExitCodeIsReadAsSigned32Bits) {
    const struct {
        const char* code;
        std::int32_t expected;
    } cases[] = {
        {"0", 0},
        {"3", 3},
        {"4294967295", -1},
        {"2147483648", INT32_MIN},
        {"256", 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string args[] = {"exit", c.code};
        const auto result = platform::run_and_wait(test::child_program(), args);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(RunAndWait, ArgumentsArriveWholeAndInOrder) {
    const test::ScratchFolder scratch;
    const std::filesystem::path record = scratch.path() / L"args";
    // ORVEL_CHILD_OUT names the file where the helper records the arguments it received. The
    // arguments are passed as UTF-8 strings and compared with that record.
    const test::ScopedEnvironment out(L"ORVEL_CHILD_OUT", record.wstring());

    std::vector<std::string> args;
    for (const std::wstring& arg : awkward_arguments) args.push_back(test::narrow(arg));
    const auto result = platform::run_and_wait(test::child_program(), args);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, 0);
    EXPECT_EQ(test::recorded_arguments(record), args);
}

TEST(RunAndWait, ProgramInAFolderWithBlanksStarts) {
    const test::ScratchFolder scratch;
    // The folder name has a blank and parentheses, and the program name below has a blank too, so
    // an unquoted path would split.
    const std::filesystem::path folder = scratch.path() / L"with blanks (x86)";
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / L"set up.exe";
    std::filesystem::copy_file(test::child_program(), copy);

    const std::string args[] = {"exit", "3"};
    const auto result = platform::run_and_wait(copy, args);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, 3);
}

TEST(RunAndWait, FileThatIsNotAProgramFailsWithTheSystemsText) {
    const test::ScratchFolder scratch;
    const std::filesystem::path fake = scratch.path() / L"setup.exe";
    test::write_bytes(fake, "this is not a program\r\n");

    const auto result = platform::run_and_wait(fake, {});
    ASSERT_FALSE(result);
    // The same start fails for the test itself: its code's message is the text.
    std::wstring line = L"\"" + fake.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_FALSE(CreateProcessW(fake.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                &info));
    // GetLastError is read right after the failed CreateProcessW. The error must be that code's
    // message with the file's path as its subject.
    EXPECT_EQ(result.error(), platform::win::system_error_text(GetLastError(), test::narrow(fake.wstring())));
    // The message is one line, and no "%1" placeholder is left unfilled.
    EXPECT_EQ(result.error().find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(result.error().find("%1"), std::string::npos) << result.error();
    // The failed start leaves the file where it was.
    EXPECT_TRUE(std::filesystem::exists(fake));
}

TEST(RunAndWait, MissingProgramFails) {
    const test::ScratchFolder scratch;
    const auto result = platform::run_and_wait(scratch.path() / L"gone.exe", {});
    ASSERT_FALSE(result);
    // A missing program gives the plain file-not-found message with no subject.
    EXPECT_EQ(result.error(), platform::win::system_error_text(ERROR_FILE_NOT_FOUND));
}

using platform::win::UniqueHandle;

// What a test makes one of its standard handles while it starts the helper.
enum class Given { missing, invalid, inheritable_file, private_file };

// Only the two file cases open a real handle whose inheritability can be checked afterwards.
bool is_file(Given given) { return given == Given::inheritable_file || given == Given::private_file; }

// The test holds a stray inheritable handle, as it would a socket, and tells
// the helper its value; the helper tries to use it and reports through its
// standard handles.
class OnlyStandardHandles : public testing::Test {
protected:
    void SetUp() override {
        // The input file holds "typed", so a helper given it as standard input has something to
        // report.
        ASSERT_TRUE(stray.valid());
        test::write_bytes(input, "typed");
    }

    // The wait uses a zero timeout, so it only tests whether the helper already signalled the
    // event. It is reset before each case.
    bool stray_was_used() const { return WaitForSingleObject(stray.get(), 0) == WAIT_OBJECT_0; }

    // missing gives an empty handle, and invalid gives INVALID_HANDLE_VALUE. The file cases open
    // the path, inheritable only for inheritable_file. The return after the switch is reached only
    // for a value outside the enum.
    static UniqueHandle given_handle(Given given, const std::filesystem::path& path, DWORD access,
                                     DWORD disposition) {
        switch (given) {
            case Given::missing:
                return UniqueHandle();
            case Given::invalid:
                return UniqueHandle(INVALID_HANDLE_VALUE);
            case Given::inheritable_file:
            case Given::private_file:
                return UniqueHandle(test::open_file(path, access, disposition, given == Given::inheritable_file));
        }
        return UniqueHandle();
    }

    // These members depend on one another in declaration order: the paths use scratch, and probe
    // uses stray.
    test::ScratchFolder scratch;
    std::filesystem::path input = scratch.path() / L"in";
    std::filesystem::path output = scratch.path() / L"out";
    std::filesystem::path error = scratch.path() / L"err";
    UniqueHandle stray{test::inheritable_event()};
    // The helper gets the stray handle's numeric value in decimal through ORVEL_CHILD_EVENT.
    test::ScopedEnvironment probe{L"ORVEL_CHILD_EVENT",
                                  std::to_wstring(reinterpret_cast<std::uintptr_t>(stray.get()))};
};

// Without this the helper could not fail the tests below: handed everything
// inheritable, it does reach the stray handle by its value.
TEST_F(OnlyStandardHandles, HelperUsesTheStrayValueWhenEverythingIsInherited) {
    // Passing TRUE for bInheritHandles hands the helper every inheritable handle, the stray one
    // included.
    UniqueHandle out(test::open_file(output, GENERIC_WRITE, CREATE_ALWAYS, true));
    ASSERT_TRUE(out.valid());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.get();
    startup.hStdError = out.get();
    const std::wstring program = test::child_program().wstring();
    std::wstring line = platform::win::command_line(program, {});
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &info));
    const UniqueHandle process(info.hProcess);
    const UniqueHandle thread(info.hThread);
    // The wait is capped at ten seconds so a hung helper fails the test instead of stalling it.
    ASSERT_EQ(WaitForSingleObject(process.get(), 10'000), WAIT_OBJECT_0);
    // The test's own write handle is closed before the output is read.
    out.reset();

    EXPECT_TRUE(stray_was_used());
    EXPECT_EQ(test::read_text(output), test::probe_line("out", "", true) + test::probe_line("err", "", true));
}

// Each case checks several things. The exit code must come through. The stray event must stay
// unset. The test's own handles must keep their inheritable flag. Once closed, no copy made for
// the start may still hold a file open.
TEST_F(OnlyStandardHandles, InstallerGetsItsStandardHandlesAndNoOther) {
    const struct {
        const char* name;
        Given in;
        Given out;
        Given err;  // not looked at when the error is the output
        bool err_is_out;
    } cases[] = {
        {"all three inheritable", Given::inheritable_file, Given::inheritable_file, Given::inheritable_file, false},
        {"none of the three inheritable", Given::private_file, Given::private_file, Given::private_file, false},
        {"output and error one inheritable handle", Given::inheritable_file, Given::inheritable_file, {}, true},
        {"output and error one private handle", Given::private_file, Given::private_file, {}, true},
        {"no input, invalid error", Given::missing, Given::private_file, Given::invalid, false},
        {"no standard handle at all", Given::missing, Given::invalid, Given::missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The event is reset so that one case's signal cannot pass for another's.
        ASSERT_TRUE(ResetEvent(stray.get()));
        UniqueHandle in = given_handle(c.in, input, GENERIC_READ, OPEN_EXISTING);
        UniqueHandle out = given_handle(c.out, output, GENERIC_WRITE, CREATE_ALWAYS);
        // When err_is_out, err stays empty and the error handle is the same value as output, as
        // with 2>&1.
        UniqueHandle err = c.err_is_out ? UniqueHandle() : given_handle(c.err, error, GENERIC_WRITE, CREATE_ALWAYS);
        const HANDLE err_value = c.err_is_out ? out.get() : err.get();
        const Given err_given = c.err_is_out ? c.out : c.err;

        std::expected<std::int32_t, std::string> ran;
        {
            const test::ScopedStdHandle std_in(STD_INPUT_HANDLE, in.get());
            const test::ScopedStdHandle std_out(STD_OUTPUT_HANDLE, out.get());
            const test::ScopedStdHandle std_err(STD_ERROR_HANDLE, err_value);
            const std::string args[] = {"exit", "5"};
            ran = platform::run_and_wait(test::child_program(), args);
        }
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(*ran, 5);
        EXPECT_FALSE(stray_was_used());
        // This process's own handles are as they were.
        const struct {
            Given given;
            HANDLE handle;
        } own[] = {{c.in, in.get()}, {c.out, out.get()}, {err_given, err_value}};
        for (const auto& handle : own) {
            if (is_file(handle.given)) {
                EXPECT_EQ(test::is_inheritable(handle.handle), handle.given == Given::inheritable_file);
            }
        }
        // With its own handles closed and the helper gone, nothing holds the
        // files: the copies made for the start are closed too.
        in.reset();
        out.reset();
        err.reset();
        for (const std::filesystem::path& file : {input, output, error}) {
            // Share mode 0 fails while any other handle to the file is open. OPEN_ALWAYS creates a
            // file that a case never opened, such as err when it is the output.
            const UniqueHandle alone(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr));
            EXPECT_TRUE(alone.valid()) << test::narrow(file.wstring()) << " is still open";
        }

        // The helper's lines include "typed" only when it was given the input file.
        const std::string typed = is_file(c.in) ? "typed" : "";
        const std::string out_line = test::probe_line("out", typed, false);
        const std::string err_line = test::probe_line("err", typed, false);
        if (is_file(c.out)) {
            // With error and output sharing a handle, both lines land in the output file, output
            // first.
            EXPECT_EQ(test::read_text(output), c.err_is_out ? out_line + err_line : out_line);
        }
        if (!c.err_is_out && is_file(c.err)) {
            EXPECT_EQ(test::read_text(error), err_line);
        }
    }
}

TEST(SystemErrorText, IsTheMessageWithoutLineEndOrStop) {
    const std::string text = platform::win::system_error_text(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
    // A code with no message falls back to its decimal form: 0x7ffffff0 is 2147483632.
    EXPECT_EQ(platform::win::system_error_text(0x7fff'fff0u), "system error 2147483632");
}

// The subject fills the message's single "%1". A "%1" inside the subject is not expanded again, so
// the length grows by the subject's 15 characters minus the 2 of the placeholder, a net 13.
TEST(SystemErrorText, SubjectTakesThePlaceOfTheFileInTheMessage) {
    const std::string plain = platform::win::system_error_text(ERROR_BAD_EXE_FORMAT);
    ASSERT_NE(plain.find("%1"), std::string::npos) << plain;
    const std::string named = platform::win::system_error_text(ERROR_BAD_EXE_FORMAT, "C:\\%1\\setup.exe");
    EXPECT_NE(named.find("C:\\%1\\setup.exe"), std::string::npos) << named;
    EXPECT_EQ(named.size(), plain.size() - 2 + std::string_view("C:\\%1\\setup.exe").size());
}

}  // namespace
}  // namespace orvel

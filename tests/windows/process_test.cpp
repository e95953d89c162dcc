// Starting programs and waiting for them.
#include <gtest/gtest.h>

#include <climits>

#include "platform/detail_win.hpp"
#include "platform/process.hpp"
#include "support.hpp"

#include <shellapi.h>

namespace orvel {
namespace {

std::vector<std::wstring> split_like_the_system(const std::wstring& line) {
    int count = 0;
    wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(parts, parts + count);
    LocalFree(parts);
    return out;
}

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
    const std::vector<std::wstring> parts = split_like_the_system(platform::win::command_line(program, args));

    ASSERT_EQ(parts.size(), args.size() + 1);
    EXPECT_EQ(parts[0], program);
    for (std::size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(parts[i + 1], args[i]) << test::narrow(args[i]);
    }
}

TEST(CommandLine, QuotesOnlyWhatNeedsQuotes) {
    const std::wstring args[] = {L"/S", L"/allusers"};
    EXPECT_EQ(platform::win::command_line(L"C:\\Temp\\orvel-setup\\setup.exe", args),
              L"\"C:\\Temp\\orvel-setup\\setup.exe\" /S /allusers");
}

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
    EXPECT_EQ(result.error(), platform::win::system_error_text(GetLastError(), test::narrow(fake.wstring())));
    EXPECT_EQ(result.error().find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(result.error().find("%1"), std::string::npos) << result.error();
    EXPECT_TRUE(std::filesystem::exists(fake));
}

TEST(RunAndWait, MissingProgramFails) {
    const test::ScratchFolder scratch;
    const auto result = platform::run_and_wait(scratch.path() / L"gone.exe", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), platform::win::system_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(SystemErrorText, IsTheMessageWithoutLineEndOrStop) {
    const std::string text = platform::win::system_error_text(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(platform::win::system_error_text(0x7fff'fff0u), "system error 2147483632");
}

TEST(SystemErrorText, SubjectTakesThePlaceOfTheFileInTheMessage) {
    const std::string plain = platform::win::system_error_text(ERROR_BAD_EXE_FORMAT);
    ASSERT_NE(plain.find("%1"), std::string::npos) << plain;
    const std::string named = platform::win::system_error_text(ERROR_BAD_EXE_FORMAT, "C:\\%1\\setup.exe");
    EXPECT_NE(named.find("C:\\%1\\setup.exe"), std::string::npos) << named;
    EXPECT_EQ(named.size(), plain.size() - 2 + std::string_view("C:\\%1\\setup.exe").size());
}

}  // namespace
}  // namespace orvel

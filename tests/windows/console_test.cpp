// Standard output of a GUI-subsystem program, and the argument list.
#include <gtest/gtest.h>

#include "platform/console.hpp"
#include "platform/detail_win.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace orvel {
namespace {

using platform::win::UniqueHandle;

struct Pipe {
    UniqueHandle read;
    UniqueHandle write;
};

Pipe inheritable_pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // 1 << 16 asks for a 65536-byte pipe buffer. On failure both handles are empty, which the
    // tests check through write.valid().
    if (!CreatePipe(&read, &write, &inherit, 1 << 16)) return {};
    // Only the write end is for the child; the read end is made non-inheritable so that it stays
    // with the test.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    return {UniqueHandle(read), UniqueHandle(write)};
}

std::string drain(HANDLE read) {
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    return out;
}

// The subsystem field of a program file's PE header.
int subsystem_of(const std::filesystem::path& program) {
    const std::optional<std::vector<std::uint8_t>> bytes = test::read_bytes(program);
    // An unreadable file, or one shorter than the 64-byte DOS header, gives -1, which matches no
    // subsystem value.
    if (!bytes || bytes->size() < 0x40) return -1;
    // The PE header's offset is stored at 0x3c; it is assembled here from two little-endian bytes.
    const std::size_t pe = (*bytes)[0x3c] | (*bytes)[0x3d] << 8;
    // For a header offset of 0x80 the subsystem field is at 0x80 + 92 = 0xdc.
    const std::size_t field = pe + 4 + 20 + 68;  // signature, file header, optional header offset
    if (bytes->size() < field + 2) return -1;
    return (*bytes)[field] | (*bytes)[field + 1] << 8;
}

// Three lines per name, in the order the names are given, with each name's lines finished before
// the next name's begin. The same text is expected on the pipe and in the log.
const std::string expected_lines =
    "pdf: verifying\npdf: installing\npdf: installed 1.0\n"
    "\xc3\xa4pfel: verifying\n\xc3\xa4pfel: installing\n\xc3\xa4pfel: installed 1.0\n";

// The helper is a GUI program like the real one, and has no console: its
// lines reach the pipe that the starter made its standard output.
TEST(StandardOutput, GuiProgramLinesReachARedirectedOutput) {
    const test::ScratchFolder scratch;
    ASSERT_EQ(subsystem_of(test::child_program()), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    const std::filesystem::path log = scratch.path() / L"log.txt";
    Pipe pipe = inheritable_pipe();
    ASSERT_TRUE(pipe.write.valid());

    std::expected<std::int32_t, std::string> ran;
    {
        // Only inside this block is the pipe's write end the test's standard output, so the child
        // started here is the one expected to write to it.
        const test::ScopedStdHandle out(STD_OUTPUT_HANDLE, pipe.write.get());
        // The spaces around pdf are expected to be dropped: the expected lines begin with "pdf:",
        // not with a space.
        const std::string args[] = {"lines", "--install", " pdf ,\xc3\xa4pfel", "--log", test::narrow(log.wstring())};
        ran = platform::run_and_wait(test::child_program(), args);
    }
    // The test's own write end must be closed before draining, or ReadFile would wait for it
    // forever even after the child has exited.
    pipe.write.reset();

    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 0);
    EXPECT_EQ(drain(pipe.read.get()), expected_lines);
    EXPECT_EQ(test::read_text(log), expected_lines);
}

TEST(StandardOutput, WithoutAnOutputTheLinesStillReachTheLog) {
    const test::ScratchFolder scratch;
    const std::filesystem::path log = scratch.path() / L"log.txt";
    std::expected<std::int32_t, std::string> ran;
    {
        // With no standard output at all, the child must still exit with 0 and write every line to
        // the log.
        const test::ScopedStdHandle out(STD_OUTPUT_HANDLE, nullptr);
        const std::string args[] = {"lines", "--install", "pdf,\xc3\xa4pfel", "--log", test::narrow(log.wstring())};
        ran = platform::run_and_wait(test::child_program(), args);
    }
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 0);
    EXPECT_EQ(test::read_text(log), expected_lines);
}

TEST(StandardOutput, MissingInvalidOrBrokenOutputCountsAsWritten) {
    Pipe pipe = inheritable_pipe();
    ASSERT_TRUE(pipe.write.valid());
    // With no reader left, writes to the write end fail as a broken pipe.
    pipe.read.reset();  // the reader has gone

    const HANDLE outputs[] = {nullptr, INVALID_HANDLE_VALUE, pipe.write.get()};
    for (const HANDLE output : outputs) {
        const test::ScopedStdHandle out(STD_OUTPUT_HANDLE, output);
        const test::ScopedStdHandle err(STD_ERROR_HANDLE, output);
        // Neither call's result is checked: the test is that each call returns, for all three
        // handles.
        platform::write_standard_output("line nobody reads\n");
        platform::write_standard_error("nor this\n");
    }
    SUCCEED() << "returned without waiting or stopping the process";
}

}  // namespace
}  // namespace orvel

// The temporary folder, the held installer file and the log file.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/detail_win.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace orvel {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What another process of the same user could do to the file.
struct OtherAccess {
    bool write = false;
    bool remove = false;
    bool rename = false;
    bool read = false;
};

OtherAccess try_other_access(const std::filesystem::path& path) {
    OtherAccess can;
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    can.write = writer != INVALID_HANDLE_VALUE;
    if (can.write) CloseHandle(writer);
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    can.read = reader != INVALID_HANDLE_VALUE;
    if (can.read) CloseHandle(reader);
    const std::filesystem::path moved = path.wstring() + L".moved";
    can.rename = MoveFileW(path.c_str(), moved.c_str());
    if (can.rename) MoveFileW(moved.c_str(), path.c_str());
    return can;
}

TEST(TempDirectory, FollowsTheUsersTmpSetting) {
    const test::ScratchFolder scratch;
    const test::ScopedEnvironment tmp(L"TMP", scratch.path().wstring());
    // The system's answer ends in a separator.
    EXPECT_EQ(platform::user_temp_directory(), scratch.path() / L"");
}

TEST(InstallerFolder, CreatesMissingParentsAndAcceptsAnExistingFolder) {
    const test::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path() / L"a" / L"b c" / L"orvel-setup";

    ASSERT_TRUE(platform::prepare_installer_folder(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(platform::prepare_installer_folder(folder));
    EXPECT_TRUE(platform::prepare_installer_folder(folder.wstring() + L"\\"));
}

TEST(InstallerFolder, FileInTheWayIsAnError) {
    const test::ScratchFolder scratch;
    test::write_bytes(scratch.path() / L"orvel-setup", "a file");

    const auto ready = platform::prepare_installer_folder(scratch.path() / L"orvel-setup");
    ASSERT_FALSE(ready);
    EXPECT_FALSE(ready.error().empty());
    EXPECT_EQ(test::read_text(scratch.path() / L"orvel-setup"), "a file");
}

TEST(InstallerFile, HeldFileCanBeReadAndStartedButNotChanged) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    const std::optional<std::vector<std::uint8_t>> program = test::read_bytes(test::child_program());
    ASSERT_TRUE(program);

    auto held = platform::write_installer_file(path, *program);
    ASSERT_TRUE(held) << held.error();

    const OtherAccess while_held = try_other_access(path);
    EXPECT_TRUE(while_held.read);
    EXPECT_FALSE(while_held.write);
    EXPECT_FALSE(while_held.rename);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(test::read_bytes(path), program);

    const std::string args[] = {"exit", "3"};
    const auto ran = platform::run_and_wait(path, args);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 3);

    held->release();
    const OtherAccess released = try_other_access(path);
    EXPECT_TRUE(released.write);
    EXPECT_TRUE(released.rename);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(InstallerFile, DroppingTheHeldFileReleasesIt) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    {
        auto held = platform::write_installer_file(path, as_bytes("bytes"));
        ASSERT_TRUE(held) << held.error();
        platform::HeldFile moved = std::move(*held);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
    }
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(InstallerFile, ExistingFileIsReplacedWhole) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    test::write_bytes(path, std::string(10'000, 'o'));

    auto held = platform::write_installer_file(path, as_bytes("new"));
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(test::read_text(path), "new");
}

TEST(InstallerFile, EmptyInstallerIsWrittenAsAnEmptyFile) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    auto held = platform::write_installer_file(path, {});
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(InstallerFile, FileThatCannotBeCreatedGivesTheSystemsText) {
    const test::ScratchFolder scratch;
    const auto held = platform::write_installer_file(scratch.path() / L"missing" / L"setup.exe", as_bytes("x"));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), platform::win::system_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(InstallerFile, FileAnotherProgramHasOpenForWritingIsAnError) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    test::write_bytes(path, "old");
    // Someone else keeps a writer open on the name: the file could change
    // under the installer, so it is not handed out as held.
    platform::win::UniqueHandle other(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(other.valid());

    const auto held = platform::write_installer_file(path, as_bytes("new"));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), platform::win::system_error_text(ERROR_SHARING_VIOLATION));
}

// Another process of the user keeps trying to overwrite the file. Between the
// writer's close and the holder's open there is a moment when it can; a file
// handed out as held must still be exactly the bytes written.
TEST(InstallerFile, HeldFileIsNeverSomeoneElsesBytes) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    const std::string ours(64 * 1024, 'o');
    std::atomic<bool> stop{false};
    std::atomic<int> overwrites{0};
    std::thread other([&] {
        while (!stop) {
            platform::win::UniqueHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                           nullptr, OPEN_EXISTING, 0, nullptr));
            if (!writer.valid()) continue;
            DWORD written = 0;
            if (WriteFile(writer.get(), "x", 1, &written, nullptr)) ++overwrites;
        }
    });

    int held_count = 0;
    for (int round = 0; round < 1500; ++round) {
        auto held = platform::write_installer_file(path, as_bytes(ours));
        if (!held) continue;
        ++held_count;
        ASSERT_EQ(test::read_text(path), ours) << "round " << round;
    }
    stop = true;
    other.join();
    // Both sides got their turns: some files were held, some overwritten.
    EXPECT_GT(held_count, 0);
    EXPECT_GT(overwrites, 0);
}

TEST(LineFile, TruncatesAndWritesLinesInOrderWhileOthersShareIt) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"run log.txt";
    test::write_bytes(path, std::string(100, 'o'));

    auto file = platform::create_line_file(test::narrow(path.wstring()));
    ASSERT_TRUE(file);
    EXPECT_EQ(test::read_text(path), "");
    file->write("pdf: verifying\n");
    file->write("pdf: installed 1.0\n");
    EXPECT_EQ(test::read_text(path), "pdf: verifying\npdf: installed 1.0\n");

    platform::win::UniqueHandle other(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(other.valid());
    other.reset();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    file->write("written after the delete: ignored, no crash\n");
}

TEST(LineFile, RelativePathIsTakenFromTheCurrentFolder) {
    const test::ScratchFolder scratch;
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    {
        auto file = platform::create_line_file("log \xc3\xa4.txt");
        ASSERT_TRUE(file);
        file->write("line\n");
    }
    std::filesystem::current_path(old);
    EXPECT_EQ(test::read_text(scratch.path() / L"log \u00e4.txt"), "line\n");
}

TEST(LineFile, PathsThatCannotBeOpenedGiveNone) {
    const test::ScratchFolder scratch;
    EXPECT_FALSE(platform::create_line_file(""));
    EXPECT_FALSE(platform::create_line_file(test::narrow((scratch.path() / L"missing" / L"log.txt").wstring())));
    EXPECT_FALSE(platform::create_line_file(test::narrow(scratch.path().wstring())));
}

}  // namespace
}  // namespace orvel

// The temporary folder, the held installer file and the log file.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/detail_win.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace orvel {
namespace {

// A view of the text's own bytes, not a copy, so it stays valid only as long as the text does.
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
    // Each open allows every kind of sharing, so whether it succeeds is decided by the share mode
    // of whoever already has the file open.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    can.write = writer != INVALID_HANDLE_VALUE;
    if (can.write) CloseHandle(writer);
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    can.read = reader != INVALID_HANDLE_VALUE;
    if (can.read) CloseHandle(reader);
    const std::filesystem::path moved = path.wstring() + L".moved";
    // A successful rename is undone at once, so the file is back under its name for the checks
    // that follow.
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

// The scratch folder as a private folder; the test stops when it is not one.
platform::PrivateFolder private_folder(const std::filesystem::path& path) {
    auto folder = platform::open_private_folder(path);
    EXPECT_TRUE(folder) << folder.error();
    // EXPECT_TRUE has already recorded the failure; the throw ends the test body before a missing
    // folder could be used.
    if (!folder) throw std::runtime_error("no private folder");
    return std::move(*folder);
}

std::expected<platform::HeldFile, std::string> write_program(const platform::PrivateFolder& folder,
                                                             std::span<const std::uint8_t> bytes) {
    return platform::write_private_file(folder, "setup.exe", bytes, platform::FileUse::program);
}

TEST(PrivateFolder, CreatesMissingParentsAndAcceptsAnExistingFolder) {
    const test::ScratchFolder scratch;
    const std::filesystem::path folder = scratch.path() / L"a" / L"b c" / L"orvel-setup";

    // The intermediate folders "a" and "b c" do not exist yet; opening must create them.
    ASSERT_TRUE(platform::open_private_folder(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Opening a second time, with the folder now present, must succeed too, and so must the same
    // path with a trailing backslash.
    EXPECT_TRUE(platform::open_private_folder(folder));
    EXPECT_TRUE(platform::open_private_folder(folder.wstring() + L"\\"));
}

// The temporary folder may come in the long form, where the volume is
// "\\?\C:" (or "\\?\UNC\server\share" for a share): only what lies below the
// volume is created.
TEST(PrivateFolder, LongFormPathsCreateOnlyTheFoldersBelowTheVolume) {
    const test::ScratchFolder scratch;
    for (const std::wstring prefix : {L"\\\\?\\", L"\\\\.\\"}) {
        // Each prefix gets its own subfolder, a or b, so the second round creates its folder
        // instead of finding the first round's.
        const std::filesystem::path folder = prefix + (scratch.path() / (prefix == L"\\\\?\\" ? L"a" : L"b") /
                                                       L"orvel-setup").wstring();
        SCOPED_TRACE(test::narrow(folder.wstring()));
        const auto opened = platform::open_private_folder(folder);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / (prefix == L"\\\\?\\" ? L"a" : L"b") / L"orvel-setup"));
        const auto held = platform::write_private_file(*opened, "x.dll", as_bytes("x"), platform::FileUse::data);
        ASSERT_TRUE(held) << held.error();
        // The file's path keeps the prefixed form the folder was opened with.
        EXPECT_EQ(held->path(), folder / L"x.dll");
    }
}

TEST(PrivateFolder, VolumeOrShareOfAPath) {
    struct Case {
        std::wstring_view path;
        std::wstring_view root;
    };
    const Case cases[] = {
        {L"C:\\users\\root\\Temp", L"C:\\"},
        {L"c:/users/Temp", L"c:/"},
        {L"C:", L"C:"},
        {L"\\\\?\\C:\\users\\root\\Temp", L"\\\\?\\C:\\"},
        {L"\\\\?\\C:", L"\\\\?\\C:"},
        {L"\\\\.\\C:\\Temp", L"\\\\.\\C:\\"},
        {L"\\\\?\\Volume{0b1e2a3c-0000-0000-0000-100000000000}\\Temp",
         L"\\\\?\\Volume{0b1e2a3c-0000-0000-0000-100000000000}\\"},
        {L"\\\\?\\UNC\\server\\share\\users\\Temp", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\unc\\server\\share", L"\\\\?\\unc\\server\\share"},
        {L"\\\\server\\share\\Temp", L"\\\\server\\share\\"},
        {L"\\\\server\\share", L"\\\\server\\share"},
        {L"\\Temp", L"\\"},
        {L"Temp\\orvel-setup", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.path.substr(0, platform::win::volume_root_length(c.path)), c.root) << test::narrow(c.path);
    }
}

TEST(PrivateFolder, FileInTheWayIsAnError) {
    const test::ScratchFolder scratch;
    test::write_bytes(scratch.path() / L"orvel-setup", "a file");

    const auto ready = platform::open_private_folder(scratch.path() / L"orvel-setup");
    ASSERT_FALSE(ready);
    // The error names the path and the reason, in the form "unsafe folder <path>: not a
    // directory".
    EXPECT_EQ(ready.error(), "unsafe folder " + test::narrow((scratch.path() / L"orvel-setup").wstring()) +
                                 ": not a directory");
    // The plain file at the folder's name is refused rather than replaced, and its contents stay
    // as they were.
    EXPECT_EQ(test::read_text(scratch.path() / L"orvel-setup"), "a file");
}

// A link in place of the folder or the file, which any program of the user
// can make, would take the write, the start and the removal wherever it
// points: neither is used, and nothing is written where it points.
TEST(PrivateFolder, ReparsePointsAreRefusedAtTheFolderAndTheFile) {
    const test::ScratchFolder scratch;
    const std::filesystem::path elsewhere = scratch.path() / L"elsewhere";
    std::filesystem::create_directory(elsewhere);
    test::write_bytes(elsewhere / L"target.exe", "untouched");

    const std::filesystem::path linked = scratch.path() / L"orvel-setup";
    // orvel-setup is made a link to elsewhere, so following it would put the write in elsewhere.
    const test::ScopedLink folder_link(elsewhere, linked);
    ASSERT_TRUE(folder_link.made());
    const auto through_link = platform::open_private_folder(linked);
    ASSERT_FALSE(through_link);
    EXPECT_EQ(through_link.error(), "unsafe folder " + test::narrow(linked.wstring()) + ": reparse point");

    const std::filesystem::path real = scratch.path() / L"real";
    const auto folder = private_folder(real);
    const std::filesystem::path file = real / L"setup.exe";
    // Now the folder is real but the file's name is a link to target.exe.
    const test::ScopedLink file_link(elsewhere / L"target.exe", file);
    ASSERT_TRUE(file_link.made());
    const auto held = write_program(folder, as_bytes("installer"));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "unsafe file " + test::narrow(file.wstring()) + ": reparse point");

    EXPECT_EQ(test::read_text(elsewhere / L"target.exe"), "untouched");
    std::vector<std::wstring> names;
    // Only target.exe may be in elsewhere: no file was created through either link.
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::wstring>{L"target.exe"});
}

// From the check until its last file is gone the folder cannot be renamed,
// so no other folder takes its place under the path that is started.
TEST(PrivateFolder, CannotBeRenamedWhileItOrItsFileIsHeld) {
    const test::ScratchFolder scratch;
    const std::filesystem::path path = scratch.path() / L"orvel-setup";
    const std::filesystem::path moved = scratch.path() / L"moved";
    std::optional<platform::HeldFile> held;
    {
        const auto folder = private_folder(path);
        // While the folder object lives, the folder cannot be renamed.
        EXPECT_FALSE(MoveFileW(path.c_str(), moved.c_str()));
        auto written = write_program(folder, as_bytes("bytes"));
        ASSERT_TRUE(written) << written.error();
        // The held file is moved out of the block, so it outlives the folder object that ends
        // here.
        held = std::move(*written);
    }
    EXPECT_FALSE(MoveFileW(path.c_str(), moved.c_str())) << "renamed while its file was held";
    // Removing the last held file is what lets the rename below succeed.
    held->remove();
    EXPECT_FALSE(std::filesystem::exists(path / L"setup.exe"));
    EXPECT_TRUE(MoveFileW(path.c_str(), moved.c_str())) << platform::win::last_error_text();
}

// Whether a folder may be a private folder, from what the system says of it.
// Wine reports this process's user as the owner of the folders it makes, and
// a new owner set on one is taken without error and not kept, so the owner
// cases are shown here.
TEST(PrivateFolder, RefusalFromTheFoldersFacts) {
    const DWORD dir = FILE_ATTRIBUTE_DIRECTORY;
    const DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    struct Case {
        const char* name;
        platform::win::FolderFacts facts;
        std::optional<std::string> refusal;
    };
    // The row names say which fact differs. A reparse mark in either attribute set, or a nonzero
    // tag alone, refuses the folder. That refusal wins over another owner, as in the link to
    // another user's folder.
    const Case cases[] = {
        {"the user's folder", {dir, dir, 0, true, false, false}, std::nullopt},
        {"the user's folder, elevated", {dir, dir, 0, true, false, true}, std::nullopt},
        {"the Administrators' folder, elevated", {dir, dir, 0, false, true, true}, std::nullopt},
        {"the Administrators' folder, not elevated", {dir, dir, 0, false, true, false}, "owned by another user"},
        {"another user's folder", {dir, dir, 0, false, false, true}, "owned by another user"},
        {"a link seen only at the path (Wine)", {link, dir, 0, true, false, true}, "reparse point"},
        {"a link seen only at the handle", {dir, link, IO_REPARSE_TAG_SYMLINK, true, false, true}, "reparse point"},
        {"a junction's tag alone", {dir, dir, IO_REPARSE_TAG_MOUNT_POINT, true, false, true}, "reparse point"},
        {"a link to another user's folder", {link, link, IO_REPARSE_TAG_SYMLINK, false, false, true}, "reparse point"},
        {"a file", {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, 0, true, false, true}, "not a directory"},
    };
    // By the rows, a folder owned by the Administrators is accepted only when elevated. One owned
    // by neither the user nor them is refused even when elevated.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::win::folder_refusal(c.facts), c.refusal) << c.name;
    }
}

TEST(InstallerFile, HeldFileCanBeReadAndStartedButNotChanged) {
    const test::ScratchFolder scratch;
    const auto folder = private_folder(scratch.path());
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    // The helper program's own bytes are written, so that the held copy can really be started.
    const std::optional<std::vector<std::uint8_t>> program = test::read_bytes(test::child_program());
    ASSERT_TRUE(program);

    auto held = write_program(folder, *program);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(held->path(), path);

    // Reading is allowed while the file is held; writing, renaming and deleting are not, and the
    // bytes on disk are exactly those written.
    const OtherAccess while_held = try_other_access(path);
    EXPECT_TRUE(while_held.read);
    EXPECT_FALSE(while_held.write);
    EXPECT_FALSE(while_held.rename);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(test::read_bytes(path), program);

    const std::string args[] = {"exit", "3"};
    // The held file itself is started, and the helper's exit code 3 comes back as the result.
    const auto ran = platform::run_and_wait(*held, args);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, 3);

    // After release, another process can write, rename and delete the file again.
    held->release();
    const OtherAccess released = try_other_access(path);
    EXPECT_TRUE(released.write);
    EXPECT_TRUE(released.rename);
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(InstallerFile, DroppingTheHeldFileReleasesItAndRemovingItDeletesIt) {
    const test::ScratchFolder scratch;
    const auto folder = private_folder(scratch.path());
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    {
        auto held = write_program(folder, as_bytes("bytes"));
        ASSERT_TRUE(held) << held.error();
        // Moving the held file into moved leaves ownership with moved; its end at the close of the
        // block is what frees the file.
        platform::HeldFile moved = std::move(*held);
        EXPECT_FALSE(DeleteFileW(path.c_str()));
    }
    // Dropped without remove, the file is released but still on disk.
    EXPECT_TRUE(DeleteFileW(path.c_str()));

    auto held = write_program(folder, as_bytes("bytes"));
    ASSERT_TRUE(held) << held.error();
    // Unlike dropping, remove deletes the file.
    held->remove();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(InstallerFile, ExistingFileIsReplacedWhole) {
    const test::ScratchFolder scratch;
    const auto folder = private_folder(scratch.path());
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    // A 10,000-byte old file replaced by 3 bytes must read back as just those 3, with no old tail
    // left.
    test::write_bytes(path, std::string(10'000, 'o'));

    auto held = write_program(folder, as_bytes("new"));
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(test::read_text(path), "new");
}

TEST(InstallerFile, EmptyInstallerIsWrittenAsAnEmptyFile) {
    const test::ScratchFolder scratch;
    const auto folder = private_folder(scratch.path());
    // An empty span still creates setup.exe, with size 0.
    auto held = write_program(folder, {});
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(std::filesystem::file_size(scratch.path() / L"setup.exe"), 0u);
}

TEST(InstallerFile, NameTheSystemRefusesGivesItsText) {
    const test::ScratchFolder scratch;
    const auto folder = private_folder(scratch.path());
    // Wildcards, an empty name, "..", and names with a separator are all refused with the system's
    // invalid-name text. None of them is resolved into another folder.
    for (const std::string_view name : {"a?.exe", "", "..", "a\\b.exe", "../b.exe"}) {
        const auto held = platform::write_private_file(folder, name, as_bytes("x"), platform::FileUse::program);
        ASSERT_FALSE(held) << name;
        EXPECT_EQ(held.error(), platform::win::system_error_text(ERROR_INVALID_NAME)) << name;
    }
    // No refused name leaves a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST(InstallerFile, FileAnotherProgramHasOpenForWritingIsAnError) {
    const test::ScratchFolder scratch;
    const auto folder = private_folder(scratch.path());
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    test::write_bytes(path, "old");
    // Someone else keeps a writer open on the name: the file could change
    // under the installer, so it is not handed out as held.
    platform::win::UniqueHandle other(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(other.valid());

    // Because another process has a writer open, writing fails with the sharing-violation text
    // instead of handing out a held file.
    const auto held = write_program(folder, as_bytes("new"));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), platform::win::system_error_text(ERROR_SHARING_VIOLATION));
}

// Another process of the user keeps trying to overwrite the file. Between the
// writer's close and the holder's open there is a moment when it can; a file
// handed out as held must still be exactly the bytes written.
TEST(InstallerFile, HeldFileIsNeverSomeoneElsesBytes) {
    const test::ScratchFolder scratch;
    const auto folder = private_folder(scratch.path());
    const std::filesystem::path path = scratch.path() / L"setup.exe";
    // 64 KiB of 'o'; any overwrite puts an x at the start, which the comparison below would catch.
    const std::string ours(64 * 1024, 'o');
    std::atomic<bool> stop{false};
    std::atomic<int> overwrites{0};
    std::thread other([&] {
        // Reopens the file and writes one x at its start, again and again; a failed open, such as
        // while the file is held, is simply retried.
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
        auto held = write_program(folder, as_bytes(ours));
        // A round whose write is refused, for instance while the other thread has the file open,
        // is not counted.
        if (!held) continue;
        ++held_count;
        // A file handed out as held must read back as all 64 KiB written, with no x in it.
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

    // Creating the line file truncates the 100 bytes already there.
    auto file = platform::create_line_file(test::narrow(path.wstring()));
    ASSERT_TRUE(file);
    EXPECT_EQ(test::read_text(path), "");
    file->write("pdf: verifying\n");
    file->write("pdf: installed 1.0\n");
    // Each write is on disk right away and in the order written, without the file being closed.
    EXPECT_EQ(test::read_text(path), "pdf: verifying\npdf: installed 1.0\n");

    platform::win::UniqueHandle other(CreateFileW(path.c_str(), GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    // The line file lets another writer open the same file, and lets the file be deleted while it
    // is still open.
    EXPECT_TRUE(other.valid());
    other.reset();
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    // A write after the delete must return without crashing; where its line goes is not checked.
    file->write("written after the delete: ignored, no crash\n");
}

TEST(LineFile, RelativePathIsTakenFromTheCurrentFolder) {
    const test::ScratchFolder scratch;
    const std::filesystem::path old = std::filesystem::current_path();
    // The relative name is resolved against the scratch folder, made current here and restored
    // before reading.
    std::filesystem::current_path(scratch.path());
    {
        auto file = platform::create_line_file("log \xc3\xa4.txt");
        ASSERT_TRUE(file);
        // The inner block closes the file before the current folder changes back.
        file->write("line\n");
    }
    std::filesystem::current_path(old);
    // The narrow name's bytes must name the same file as the wide name used here.
    EXPECT_EQ(test::read_text(scratch.path() / L"log \u00e4.txt"), "line\n");
}

TEST(LineFile, PathsThatCannotBeOpenedGiveNone) {
    const test::ScratchFolder scratch;
    // An empty path, a path whose parent folder is missing, and a folder's own path all give no
    // file.
    EXPECT_FALSE(platform::create_line_file(""));
    EXPECT_FALSE(platform::create_line_file(test::narrow((scratch.path() / L"missing" / L"log.txt").wstring())));
    EXPECT_FALSE(platform::create_line_file(test::narrow(scratch.path().wstring())));
}

}  // namespace
}  // namespace orvel

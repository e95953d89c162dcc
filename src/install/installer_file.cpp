/*
 * Turns a manifest's file name into a local installer name, writes the verified bytes into a
 * private folder under the user's temporary directory, and runs that held file to its end.
 */
#include "install/installer_file.hpp"

#include "platform/process.hpp"

namespace orvel {

namespace {

bool is_safe_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

}  // namespace

std::string installer_file_name(std::string_view file) {
    // Both slash kinds separate, so "dl/v2\\tool.exe" gives "tool.exe".
    const std::size_t sep = file.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? file : file.substr(sep + 1);
    // Dropping rather than replacing keeps names short and free of anything a
    // shell or the Windows command line would read specially.
    std::string name;
    for (const char c : last) {
        if (is_safe_char(c)) name.push_back(c);
    }
    // "my app (1).exe" becomes "myapp1.exe"; ".exe" starts with a dot and "tool.EXE" fails the
    // case-sensitive check, so both give "setup.exe".
    if (name.size() >= 4 && name.ends_with(".exe") && !name.starts_with('.')) return name;
    return "setup.exe";
}

std::expected<platform::HeldFile, std::string> save_installer(std::span<const std::uint8_t> bytes,
                                                              std::string_view file) {
    auto folder = platform::open_private_folder(platform::user_temp_directory() / "orvel-setup");
    if (!folder) return std::unexpected(std::move(folder.error()));
    // The name holds no separator, so the file lands directly in the folder.
    return platform::write_private_file(*folder, installer_file_name(file), bytes, platform::FileUse::program);
}

std::expected<std::int32_t, std::string> run_installer_wait(const platform::HeldFile& installer,
                                                            std::span<const std::string> args) {
    return platform::run_and_wait(installer, args);
}

}  // namespace orvel

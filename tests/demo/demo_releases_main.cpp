// Writes the demo's two signed sample releases into a folder laid out like the
// release host: <dir>/darvo-pdf-updates/ and <dir>/orvel-downloads/image/, each
// with latest.json and its installer. The installers are small shell scripts
// that register their app in the registry folder, as a real installer does;
// given the Windows test installer program as a second argument, they are
// copies of it with a plan that registers the app in the Windows registry.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "support/release_fixture.hpp"
#include "support/test_installer_plan.hpp"

namespace {

namespace fs = std::filesystem;

struct DemoApp {
    std::string folder;
    std::string version;
    std::string file;
    std::string reg_file;
    std::string key_name;
    std::string display_name;
    std::string exe_path;
    orvel::test::SigningKey key;
};

std::string installer_script(const DemoApp& app) {
    std::string script =
        "#!/bin/sh\n"
        "# Demo installer: registers " + app.display_name + " " + app.version + " the way an installer does.\n"
        "dir=\"${ORVEL_REGISTRY_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/orvel-setup/registry}\"\n"
        "mkdir -p \"$dir\" || exit 2\n"
        "cat > \"$dir/" + app.reg_file + "\" <<'REG' || exit 2\n"
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + app.key_name + "]\n"
        "\"DisplayName\"=\"" + app.display_name + "\"\n"
        "\"DisplayVersion\"=\"" + app.version + "\"\n"
        "\"DisplayIcon\"=\"\\\"" + app.exe_path + "\\\",0\"\n"
        "REG\n"
        "sleep 1\n"
        "exit 0\n";
    // Some weight, so that the download shows progress like a real installer's.
    script.append(4u << 20, '#');
    script.push_back('\n');
    return script;
}

std::string windows_installer(const DemoApp& app, std::string program) {
    // Some weight here too, ahead of the plan, which must stay at the end.
    program.append(4u << 20, '\0');
    return orvel::test::with_plan(std::move(program), {"hklm64", app.key_name, app.display_name, app.version, 0});
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: orvel-demo-releases DIR [WINDOWS-INSTALLER]\n";
        return 2;
    }
    std::optional<std::string> windows_program;
    if (argc == 3) {
        windows_program = read_file(argv[2]);
        if (!windows_program) {
            std::cerr << "cannot read " << argv[2] << "\n";
            return 1;
        }
    }
    const fs::path root = argv[1];
    const DemoApp apps[] = {
        {"darvo-pdf-updates", "1.4.2", "darvo-pdf-setup-1.4.2.exe", "darvo-pdf.reg", "DarvoPDF", "Darvo PDF",
         "/opt/darvo-pdf/darvo-pdf.exe", orvel::test::test_pdf_key()},
        {"orvel-downloads/image", "2.1.0", "orvel-image-setup-2.1.0.exe", "orvel-image.reg", "orvelImage",
         "orvel Image", "/opt/orvel-image/orvel-image.exe", orvel::test::test_image_key()},
    };
    for (const DemoApp& app : apps) {
        const fs::path folder = root / app.folder;
        std::error_code ec;
        fs::create_directories(folder, ec);
        const std::string script = windows_program ? windows_installer(app, *windows_program) : installer_script(app);
        const auto bytes = orvel::test::bytes_of(script);
        const orvel::Latest latest = orvel::test::latest_for(app.version, app.file, bytes, app.key);
        if (ec || !write_file(folder / app.file, script) ||
            !write_file(folder / "latest.json", orvel::test::latest_json(latest))) {
            std::cerr << "cannot write the release in " << folder << "\n";
            return 1;
        }
    }
    return 0;
}

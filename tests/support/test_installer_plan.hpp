// What the Windows test installer does, carried in its own file: the
// installer program's bytes followed by a marker and "key=value" lines. Each
// release gets its own plan (and so its own bytes, digest and signature), and
// the installer reads the plan back from the file it was started from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::test {

struct InstallerPlan {
    std::string view;          // "hklm64", "hklm32" or "hkcu": where the Uninstall key goes
    std::string key;           // the Uninstall subkey's name
    std::string display_name;  // DisplayName
    std::string version;       // DisplayVersion
    std::uint32_t exit_code = 0;
};

inline constexpr std::string_view installer_plan_marker = "\n--orvel-test-installer-plan--\n";

inline std::string with_plan(std::string program, const InstallerPlan& plan) {
    program += installer_plan_marker;
    program += "view=" + plan.view + "\nkey=" + plan.key + "\nname=" + plan.display_name +
               "\nversion=" + plan.version + "\nexit=" + std::to_string(plan.exit_code) + "\n";
    return program;
}

inline std::optional<InstallerPlan> read_plan(std::string_view file) {
    const std::size_t at = file.rfind(installer_plan_marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = file.substr(at + installer_plan_marker.size());
    InstallerPlan plan;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, eq);
        const std::string value(line.substr(eq + 1));
        if (name == "view") plan.view = value;
        if (name == "key") plan.key = value;
        if (name == "name") plan.display_name = value;
        if (name == "version") plan.version = value;
        if (name == "exit") plan.exit_code = static_cast<std::uint32_t>(std::stoul(value));
    }
    return plan;
}

}  // namespace orvel::test

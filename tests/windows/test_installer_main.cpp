// The installer of the Windows tests' releases: a real Windows program, as
// the program starts installers with CreateProcessW. It reads its plan from
// the end of its own file (test_installer_plan.hpp), registers the app in the
// Uninstall key of the view the plan names, with DisplayName, DisplayVersion,
// DisplayIcon and the arguments it was given (value "InstallerArguments",
// each argument ended by a NUL), and the modules that the program which
// started it has loaded (value "ParentModules", the same form), and exits
// with the plan's exit code.
#include <cstdint>
#include <string>
#include <vector>

#include "support.hpp"
#include "support/test_installer_plan.hpp"

#include <tlhelp32.h>

namespace {

std::wstring wide(const std::string& text) {
    std::wstring out(text.size() * 2 + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

bool set_value(HKEY key, const wchar_t* name, DWORD type, const std::wstring& data) {
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The names of the modules loaded in the process that started this one (it
// waits for this one, so it is there), each ended by a NUL; empty when the
// system cannot list them.
std::wstring parent_modules() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE) return {};
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
        if (process.th32ProcessID == self) parent = process.th32ParentProcessID;
    }
    CloseHandle(processes);
    const HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, parent);
    if (modules == INVALID_HANDLE_VALUE) return {};
    std::wstring names;
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32FirstW(modules, &module); more; more = Module32NextW(modules, &module)) {
        names += module.szModule;
        names.push_back(L'\0');
    }
    CloseHandle(modules);
    return names;
}

bool register_app(const orvel::test::InstallerPlan& plan, const std::wstring& arguments) {
    HKEY root = HKEY_LOCAL_MACHINE;
    REGSAM view = 0;
    if (plan.view == "hklm64") view = KEY_WOW64_64KEY;
    else if (plan.view == "hklm32") view = KEY_WOW64_32KEY;
    else if (plan.view == "hkcu") root = HKEY_CURRENT_USER;
    else return false;
    const std::wstring path = std::wstring(orvel::test::uninstall_path) + L"\\" + wide(plan.key);
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const std::wstring exe = L"C:\\Program Files\\" + wide(plan.display_name) + L"\\app.exe";
    // A multi-string value's data ends with one more NUL after the last string's.
    const bool ok = set_value(key, L"DisplayName", REG_SZ, wide(plan.display_name)) &&
                    set_value(key, L"DisplayVersion", REG_SZ, wide(plan.version)) &&
                    set_value(key, L"DisplayIcon", REG_SZ, exe + L",0") &&
                    set_value(key, L"InstallerArguments", REG_MULTI_SZ, arguments) &&
                    set_value(key, L"ParentModules", REG_MULTI_SZ, parent_modules());
    RegCloseKey(key);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t self[32768];
    const DWORD units = GetModuleFileNameW(nullptr, self, 32768);
    if (units == 0 || units >= 32768) return 90;
    const auto bytes = orvel::test::read_bytes(std::wstring(self, units));
    if (!bytes) return 91;
    const auto plan = orvel::test::read_plan(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!plan) return 92;
    std::wstring arguments;
    for (int i = 1; i < argc; ++i) {
        arguments += argv[i];
        arguments.push_back(L'\0');
    }
    if (!register_app(*plan, arguments)) return 93;
    ExitProcess(plan->exit_code);
}

// The command-line install mode of the real Windows program (its test build)
// under Wine, end to end: releases published into the folder of the Linux-side
// HTTPS release server, reached through its CONNECT proxy, installed by real
// Windows installer programs that register themselves in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/installed.hpp"
#include "platform/process.hpp"
#include "site.hpp"
#include "support.hpp"
#include "support/test_installer_plan.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view pdf_manifest = "/darvo-pdf-updates/latest.json";
constexpr std::string_view image_manifest = "/orvel-downloads/image/latest.json";
constexpr std::string_view pdf_file = "orvel-pdf-setup.exe";
constexpr std::string_view image_file = "orvel-image-setup.exe";

std::string installer_program() {
    const auto bytes = test::read_bytes(test::own_folder() / L"orvel-test-installer.exe");
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::vector<std::string> multi_string(HKEY root, REGSAM view, const std::wstring& path, const wchar_t* name) {
    std::vector<wchar_t> data(4096);
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_MULTI_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY
                                                                      : view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY
                                                                                                : 0),
                     nullptr, data.data(), &bytes) != ERROR_SUCCESS)
        return {};
    std::vector<std::string> out;
    for (const wchar_t* p = data.data(); *p != L'\0'; p += wcslen(p) + 1) out.push_back(test::narrow(p));
    return out;
}

// The Uninstall keys the installers of one test write, removed at its end.
class Registrations {
public:
    test::InstallerPlan plan(std::string view, std::string display_name, std::string version,
                             std::uint32_t exit_code = 0) {
        test::InstallerPlan p{std::move(view), test::narrow(test::unique_name(L"orvel-e2e")), std::move(display_name),
                              std::move(version), exit_code};
        plans_.push_back(p);
        return p;
    }
    ~Registrations() {
        for (const auto& p : plans_) {
            const auto [root, view] = place(p.view);
            HKEY uninstall = nullptr;
            if (RegOpenKeyExW(root, std::wstring(test::uninstall_path).c_str(), 0, KEY_ALL_ACCESS | view,
                              &uninstall) == ERROR_SUCCESS) {
                RegDeleteTreeW(uninstall, wide(p.key).c_str());
                RegDeleteKeyExW(uninstall, wide(p.key).c_str(), view, 0);
                RegCloseKey(uninstall);
            }
        }
    }
    static std::pair<HKEY, REGSAM> place(std::string_view view) {
        if (view == "hkcu") return {HKEY_CURRENT_USER, 0};
        return {HKEY_LOCAL_MACHINE, view == "hklm32" ? KEY_WOW64_32KEY : KEY_WOW64_64KEY};
    }
    // The arguments the installer of `p` was started with.
    static std::vector<std::string> arguments(const test::InstallerPlan& p) {
        const auto [root, view] = place(p.view);
        return multi_string(root, view, std::wstring(test::uninstall_path) + L"\\" + wide(p.key),
                            L"InstallerArguments");
    }
    // The modules the program had loaded when it started the installer of `p`,
    // in lower case.
    static std::vector<std::string> program_modules(const test::InstallerPlan& p) {
        const auto [root, view] = place(p.view);
        std::vector<std::string> names =
            multi_string(root, view, std::wstring(test::uninstall_path) + L"\\" + wide(p.key), L"ParentModules");
        for (std::string& name : names) {
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return names;
    }

private:
    std::vector<test::InstallerPlan> plans_;
};

// The current user's Internet Settings naming a proxy; the values it replaces
// are put back when it goes.
class InternetSettingsProxy {
public:
    explicit InternetSettingsProxy(const std::wstring& server) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                            nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
            return;
        for (auto& saved : saved_) {
            DWORD type = 0;
            DWORD size = 0;
            if (RegQueryValueExW(key_, saved.name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) continue;
            saved.data.emplace(size);
            saved.type = type;
            RegQueryValueExW(key_, saved.name, nullptr, &type, saved.data->data(), &size);
        }
        const DWORD enable = 1;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), sizeof enable);
        set_text(L"ProxyServer", server);
        set_text(L"ProxyOverride", L"<local>");
    }
    InternetSettingsProxy(InternetSettingsProxy&&) = delete;
    ~InternetSettingsProxy() {
        if (key_ == nullptr) return;
        for (const auto& saved : saved_) {
            if (saved.data)
                RegSetValueExW(key_, saved.name, 0, saved.type, saved.data->data(),
                               static_cast<DWORD>(saved.data->size()));
            else
                RegDeleteValueW(key_, saved.name);
        }
        RegCloseKey(key_);
    }

private:
    void set_text(const wchar_t* name, const std::wstring& text) const {
        RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    struct Saved {
        const wchar_t* name;
        DWORD type = 0;
        std::optional<std::vector<BYTE>> data;
    };
    HKEY key_ = nullptr;
    Saved saved_[3] = {{L"ProxyEnable", 0, std::nullopt}, {L"ProxyServer", 0, std::nullopt}, {L"ProxyOverride", 0, std::nullopt}};
};

struct ProgramResult {
    std::int32_t exit_code = -1;
    std::string standard_output;
    std::string standard_error;
    std::string log;
};

class CommandLine : public testing::Test {
protected:
    void SetUp() override {
        servers_ = test::servers();
        ASSERT_TRUE(servers_) << "the release server's variables are missing: run the tests through "
                                 "scripts/test-windows";
        site_.emplace(servers_->folder);
        fs::create_directories(temp_);
        for (const wchar_t* name : {L"ALL_PROXY", L"all_proxy", L"HTTP_PROXY", L"http_proxy", L"NO_PROXY", L"no_proxy"})
            environment_.emplace_back(std::make_unique<test::ScopedEnvironment>(name, std::nullopt));
        set_proxy_variables(true);
        // The program's temporary folder is the one Windows reports: TMP first.
        environment_.emplace_back(std::make_unique<test::ScopedEnvironment>(L"TMP", temp_.wstring()));
        environment_.emplace_back(std::make_unique<test::ScopedEnvironment>(L"TEMP", temp_.wstring()));
    }

    // A variable set twice is put back in the reverse order of its changes.
    void TearDown() override {
        while (!environment_.empty()) environment_.pop_back();
    }

    void set_proxy_variables(bool on) {
        const std::optional<std::wstring> value =
            on ? std::optional<std::wstring>(wide(test::proxy_url(servers_->proxy))) : std::nullopt;
        environment_.emplace_back(std::make_unique<test::ScopedEnvironment>(L"HTTPS_PROXY", value));
        environment_.emplace_back(std::make_unique<test::ScopedEnvironment>(L"https_proxy", value));
    }

    Latest publish_pdf(const test::InstallerPlan& plan, std::string_view version) {
        return site_->publish(pdf_manifest, version, pdf_file, test::with_plan(installer_program(), plan),
                              test::test_pdf_key());
    }
    Latest publish_image(const test::InstallerPlan& plan, std::string_view version) {
        return site_->publish(image_manifest, version, image_file, test::with_plan(installer_program(), plan),
                              test::test_image_key());
    }

    // The program with `ids` and a log file.
    ProgramResult install(const std::string& ids) {
        const fs::path log = scratch_.path() / L"install.log";
        ProgramResult result = run(L"orvel-setup-test.exe", {"--install", ids, "--log", test::narrow(log.wstring())});
        result.log = test::read_text(log);
        return result;
    }

    // One of the programs next to the tests (or the one a full path names),
    // its standard output and error files.
    ProgramResult run(const fs::path& program, const std::vector<std::string>& args) {
        const fs::path out = scratch_.path() / L"stdout.txt";
        const fs::path err = scratch_.path() / L"stderr.txt";
        ProgramResult result;
        {
            const HANDLE out_handle = test::open_file(out, GENERIC_WRITE, CREATE_ALWAYS, true);
            const HANDLE err_handle = test::open_file(err, GENERIC_WRITE, CREATE_ALWAYS, true);
            const test::ScopedStdHandle redirected_out(STD_OUTPUT_HANDLE, out_handle);
            const test::ScopedStdHandle redirected_err(STD_ERROR_HANDLE, err_handle);
            const auto ran = platform::run_and_wait(test::own_folder() / program, args);
            CloseHandle(out_handle);
            CloseHandle(err_handle);
            EXPECT_TRUE(ran) << ran.error();
            result.exit_code = ran.value_or(-1);
        }
        result.standard_output = test::read_text(out);
        result.standard_error = test::read_text(err);
        return result;
    }

    std::vector<std::string> installer_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(temp_ / L"orvel-setup", ec))
            names.push_back(test::narrow(entry.path().filename().wstring()));
        return names;
    }

    std::optional<test::Servers> servers_;
    std::optional<test::Site> site_;
    test::ScratchFolder scratch_;
    fs::path temp_ = scratch_.path() / L"temp";
    std::vector<std::unique_ptr<test::ScopedEnvironment>> environment_;
    Registrations registrations_;
};

TEST_F(CommandLine, BothAppsInstallAndRegisterThemselves) {
    const auto pdf = registrations_.plan("hklm64", "Darvo PDF", "1.4.2");
    const auto image = registrations_.plan("hklm32", "orvel Image", "2.0.0");
    publish_pdf(pdf, "1.4.2");
    publish_image(image, "2.0.0");

    const ProgramResult run = install("pdf,image");
    const std::string lines =
        "pdf: verifying\npdf: installing\npdf: installed 1.4.2\n"
        "image: verifying\nimage: installing\nimage: installed 2.0.0\n";
    EXPECT_EQ(run.standard_output, lines);
    EXPECT_EQ(run.log, lines);
    EXPECT_EQ(run.exit_code, 0);

    const auto pdf_installed = find_installed("Darvo PDF");
    ASSERT_TRUE(pdf_installed);
    EXPECT_EQ(pdf_installed->version, "1.4.2");
    EXPECT_EQ(pdf_installed->exe_path, "C:\\Program Files\\Darvo PDF\\app.exe");
    const auto image_installed = find_installed("orvel Image");
    ASSERT_TRUE(image_installed);
    EXPECT_EQ(image_installed->version, "2.0.0");

    EXPECT_EQ(Registrations::arguments(pdf), (std::vector<std::string>{"/S", "/allusers"}));
    EXPECT_EQ(Registrations::arguments(image), (std::vector<std::string>{"/S"}));
    // The folder stays, its installer files do not.
    EXPECT_TRUE(fs::is_directory(temp_ / L"orvel-setup"));
    EXPECT_EQ(installer_files(), std::vector<std::string>{});
    // The WebView2 loader is the windowed mode's alone: never written here,
    // nor loaded, while the program runs an installer.
    EXPECT_FALSE(fs::exists(temp_ / L"orvel-setup-webview2"));
    const std::vector<std::string> modules = Registrations::program_modules(pdf);
    EXPECT_NE(std::find(modules.begin(), modules.end(), "orvel-setup-test.exe"), modules.end());
    EXPECT_NE(std::find(modules.begin(), modules.end(), "kernel32.dll"), modules.end());
    EXPECT_EQ(std::find(modules.begin(), modules.end(), "webview2loader.dll"), modules.end());
}

// Wine's own libraries come before a file of the same name beside a program,
// unless its registry says otherwise for that program; Windows has no other
// kind. This makes Wine take the libraries `names` as Windows would for the
// program file called `program`, for the life of the object.
class NativeLibrariesFirst {
public:
    NativeLibrariesFirst(const std::wstring& program, const std::vector<std::wstring>& names)
        : key_(L"Software\\Wine\\AppDefaults\\" + program) {
        HKEY overrides = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, (key_ + L"\\DllOverrides").c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &overrides, nullptr) != ERROR_SUCCESS)
            return;
        const std::wstring order = L"native,builtin";
        for (const std::wstring& name : names)
            RegSetValueExW(overrides, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order.c_str()),
                           static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(overrides);
    }
    NativeLibrariesFirst(NativeLibrariesFirst&&) = delete;
    ~NativeLibrariesFirst() { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

private:
    std::wstring key_;
};

// A program in a Downloads folder that holds libraries under the names of
// system libraries: those it imports and those that libcurl and Schannel
// load as they go. None of them may load, in a run that uses them all.
TEST_F(CommandLine, LibrariesPlantedBesideTheProgramAreNeverLoaded) {
    const fs::path downloads = scratch_.path() / L"downloads";
    const fs::path marks = scratch_.path() / L"marks";
    fs::create_directories(downloads);
    fs::create_directories(marks);
    const std::wstring program = L"orvel-setup-test.exe";
    fs::copy_file(test::own_folder() / program, downloads / program);
    const std::vector<std::wstring> planted = {L"bcrypt",   L"crypt32", L"normaliz", L"winmm",  L"secur32",
                                               L"sspicli",  L"schannel", L"ncrypt",  L"iphlpapi", L"dnsapi",
                                               L"rsaenh",   L"wintrust"};
    for (const std::wstring& name : planted)
        fs::copy_file(test::own_folder() / L"orvel-planted.dll", downloads / (name + L".dll"));
    const NativeLibrariesFirst native_first(program, planted);
    const test::ScopedEnvironment marks_folder(L"ORVEL_PLANTED_MARKS", marks.wstring());
    publish_pdf(registrations_.plan("hklm64", "Darvo PDF", "1.4.2"), "1.4.2");

    const ProgramResult run = this->run(downloads / program, {"--install", "pdf"});
    EXPECT_EQ(run.standard_output, "pdf: verifying\npdf: installing\npdf: installed 1.4.2\n");
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> loaded;
    for (const auto& entry : fs::directory_iterator(marks)) loaded.push_back(test::narrow(entry.path().filename().wstring()));
    EXPECT_EQ(loaded, std::vector<std::string>{});
}

// Without a proxy the test host does not even resolve, so an installed app
// shows which proxy the program took.
TEST_F(CommandLine, ProxyVariablesFirstThenInternetSettings) {
    struct Case {
        std::string name;
        bool variables;                  // HTTPS_PROXY names the release server's proxy
        std::uint16_t test::Servers::*settings;  // the proxy that Internet Settings name
        std::string version;
    };
    const Case cases[] = {
        {"only Internet Settings", false, &test::Servers::proxy, "1.4.3"},
        // Here the settings name a proxy that never answers.
        {"the variable wins", true, &test::Servers::dead_proxy, "1.4.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_proxy_variables(c.variables);
        const InternetSettingsProxy settings(L"127.0.0.1:" + std::to_wstring((*servers_).*c.settings));
        publish_pdf(registrations_.plan("hkcu", "Darvo PDF", c.version), c.version);
        const ProgramResult run = install("pdf");
        EXPECT_EQ(run.standard_output, "pdf: verifying\npdf: installing\npdf: installed " + c.version + "\n");
        EXPECT_EQ(run.exit_code, 0);
    }
}

// One run of the PDF app (and an unknown id) for each way an install fails;
// the image app is published and installs, so every run also shows that the
// flow goes on after a failure.
TEST_F(CommandLine, EachFailureGivesItsLineAndExitCodeOne) {
    struct Case {
        std::string name;
        std::string ids;
        std::uint32_t installer_exit = 0;
        // Changes the published release; "" leaves the PDF app unpublished.
        std::string fault;
        std::string expected_pdf;  // the PDF app's lines
        bool file_kept = false;
    };
    const std::string image_lines = "image: verifying\nimage: installing\nimage: installed 2.0.0\n";
    const std::vector<Case> cases = {
        {"no manifest", "pdf,image", 0, "",
         "pdf: FAILED HTTP status client error (404 Not Found) for url "
         "(https://downloads.orvel.test/darvo-pdf-updates/latest.json)\n"},
        {"tampered", "pdf,image", 0, "tamper", "pdf: verifying\npdf: FAILED verify: signature mismatch\n"},
        {"longer than its size", "pdf,image", 0, "longer", "pdf: FAILED download is larger than latest.json says\n"},
        {"exit code 3", "pdf,image", 3, "none", "pdf: verifying\npdf: installing\npdf: FAILED installer exit code 3\n"},
        {"exit code all ones", "pdf,image", 0xFFFFFFFFu, "none",
         "pdf: verifying\npdf: installing\npdf: FAILED installer exit code -1\n"},
        {"unknown id", "paint,pdf,image", 0, "none",
         "paint: FAILED unknown app\npdf: verifying\npdf: installing\npdf: installed 1.4.2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Site fresh(servers_->folder);
        const auto image = registrations_.plan("hklm32", "orvel Image", "2.0.0");
        publish_image(image, "2.0.0");
        if (!c.fault.empty()) {
            const auto plan = registrations_.plan("hklm64", "Darvo PDF", "1.4.2", c.installer_exit);
            const std::string installer = test::with_plan(installer_program(), plan);
            Latest latest = publish_pdf(plan, "1.4.2");
            if (c.fault == "tamper") {
                // Same size and a matching digest, but not the bytes that were signed.
                std::string other = installer;
                other.back() = other.back() == '\n' ? ' ' : '\n';
                const Latest resigned = test::latest_for("1.4.2", pdf_file, test::bytes_of(other), test::test_pdf_key());
                latest.sha512 = resigned.sha512;
                site_->put(pdf_manifest, test::latest_json(latest));
                site_->put("/darvo-pdf-updates/" + std::string(pdf_file), other);
            } else if (c.fault == "longer") {
                site_->put("/darvo-pdf-updates/" + std::string(pdf_file), installer + "x");
            }
        }
        const ProgramResult run = install(c.ids);
        EXPECT_EQ(run.standard_output, c.expected_pdf + image_lines);
        EXPECT_EQ(run.log, run.standard_output);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(installer_files(), std::vector<std::string>{}) << "an installer that ran leaves no file";
    }
}

#ifdef ORVEL_WEBVIEW2_LOADER_W
// The maker's build, as users get it: without an install value it is the
// windowed mode, which writes out the loader it carries (the SDK's), loads it
// and asks it for a runtime. Wine has none, and the loader says so at once.
TEST_F(CommandLine, TheWindowedModeNamesTheMissingRuntime) {
    const fs::path log = scratch_.path() / L"untouched.log";
    const fs::path loader = temp_ / L"orvel-setup-webview2" / L"WebView2Loader.dll";
    const auto sdk_loader = test::read_bytes(fs::path(ORVEL_WEBVIEW2_LOADER_W));
    ASSERT_TRUE(sdk_loader);
    // The second run finds the first one's copy; the third a file with other
    // bytes, which it writes over.
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {"--install"}, {"--log", test::narrow(log.wstring()), "--INSTALL", "pdf"}};
    for (std::size_t i = 0; i < std::size(argument_lists); ++i) {
        SCOPED_TRACE(i);
        if (i == 2) test::write_bytes(loader, "MZ not the loader");
        const ProgramResult run = this->run(L"orvel-setup.exe", argument_lists[i]);
        EXPECT_EQ(run.standard_error,
                  "failed to start orvel Setup: the Microsoft Edge WebView2 Runtime is not installed (0x80070002)\n");
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(test::read_bytes(loader), sdk_loader);
    }
    EXPECT_FALSE(fs::exists(log));
}

// A library named as the loader, planted beside the program (as in a
// Downloads folder), in the current folder and in a folder on PATH, is never
// the one loaded: the probe library there has none of the loader's entry
// points, so loading it would end in another line.
TEST_F(CommandLine, TheWindowedModeLoadsNoLoaderPlantedBesideIt) {
    const fs::path downloads = scratch_.path() / L"downloads";
    fs::create_directories(downloads);
    fs::copy_file(test::own_folder() / L"orvel-setup.exe", downloads / L"orvel-setup.exe");
    fs::copy_file(test::own_folder() / L"orvel-probe-1.dll", downloads / L"WebView2Loader.dll");
    const fs::path current = fs::current_path();
    fs::current_path(downloads);
    const test::ScopedEnvironment path(L"PATH", downloads.wstring() + L";C:\\windows\\system32;C:\\windows");

    const ProgramResult run = this->run((downloads / L"orvel-setup.exe").c_str(), {});
    fs::current_path(current);
    EXPECT_EQ(run.standard_error,
              "failed to start orvel Setup: the Microsoft Edge WebView2 Runtime is not installed (0x80070002)\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(test::read_bytes(temp_ / L"orvel-setup-webview2" / L"WebView2Loader.dll"),
              test::read_bytes(fs::path(ORVEL_WEBVIEW2_LOADER_W)));
}
#else
// A build without the WebView2 SDK: the windowed mode says there is no window.
TEST_F(CommandLine, TheWindowedModeSaysThereIsNoWindow) {
    const ProgramResult run = this->run(L"orvel-setup.exe", {});
    EXPECT_EQ(run.standard_error, "failed to start orvel Setup: this build has no window\n");
    EXPECT_EQ(run.exit_code, 1);
}
#endif

// The temporary folder as the system may report it: in its long form, where
// only the folders below the volume are created.
TEST_F(CommandLine, ATemporaryFolderInItsLongFormWorks) {
    environment_.emplace_back(std::make_unique<test::ScopedEnvironment>(L"TMP", L"\\\\?\\" + temp_.wstring()));
    environment_.emplace_back(std::make_unique<test::ScopedEnvironment>(L"TEMP", L"\\\\?\\" + temp_.wstring()));
    publish_pdf(registrations_.plan("hklm64", "Darvo PDF", "1.4.2"), "1.4.2");

    const ProgramResult run = install("pdf");
    EXPECT_EQ(run.standard_output, "pdf: verifying\npdf: installing\npdf: installed 1.4.2\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(fs::is_directory(temp_ / L"orvel-setup"));
    EXPECT_EQ(installer_files(), std::vector<std::string>{});
}

TEST_F(CommandLine, AnInstallerThatCannotStartKeepsItsFile) {
    const std::string not_a_program = "this text is no Windows program\n";
    site_->publish(pdf_manifest, "1.4.2", pdf_file, not_a_program, test::test_pdf_key());

    const ProgramResult run = install("pdf");
    // The message is the system's own: the same one this process gets when it
    // tries to start the same file.
    const fs::path kept = temp_ / L"orvel-setup" / wide(pdf_file);
    const std::string args[] = {"/S", "/allusers"};
    const auto direct = platform::run_and_wait(kept, args);
    ASSERT_FALSE(direct);
    EXPECT_EQ(run.standard_output, "pdf: verifying\npdf: installing\npdf: FAILED " + direct.error() + "\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(installer_files(), std::vector<std::string>{std::string(pdf_file)});
    EXPECT_EQ(test::read_text(kept), not_a_program);
}

}  // namespace
}  // namespace orvel

// The install flow end to end: the test build's catalogue against a loopback
// HTTPS release server reached through a CONNECT proxy, with small shell
// scripts as installers.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/catalogue.hpp"
#include "install/install_flow.hpp"
#include "install_support/scratch.hpp"
#include "install/installed.hpp"
#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"
#include "support/test_ca.hpp"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::ScratchDir;
using Steps = std::vector<std::string>;

// Paths of the manifests on the loopback server. installer_path takes the folder part of one of
// these to place each installer beside its manifest.
constexpr std::string_view pdf_manifest = "/darvo-pdf-updates/latest.json";
constexpr std::string_view image_manifest = "/orvel-downloads/image/latest.json";

// Registers the PDF app the way its installer does on Linux, and records how
// it was started: from which file (the descriptor it was started from) and
// with which arguments.
constexpr std::string_view registering_installer = R"sh(#!/bin/sh
printf '%s\n' "$(readlink /proc/$$/fd/3)" "$@" > "$FLOW_OUT/args"
cat > "$ORVEL_REGISTRY_DIR/darvo-pdf.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Darvo PDF]
"DisplayName"="Darvo PDF 2"
"DisplayVersion"="2.0.0.17"
"DisplayIcon"="\"C:\\Program Files\\Darvo PDF\\darvo.exe\",0"
REG
)sh";

// An installer that only exits with `code`. The failing-installer test uses 3; the others use 0.
std::string script_exiting(int code) { return "#!/bin/sh\nexit " + std::to_string(code) + "\n"; }

// What the sink saw: each event, and whether the watched installer file
// existed at that moment.
struct Seen {
    InstallEvent event;
    bool file_present;
};

// Gives "<id> <kind>", plus the version for done or the message for failed. For example, a done
// event for image at 1.4.0 gives "image done 1.4.0".
std::string step_of(const InstallEvent& event) {
    std::string step = event_id(event) + " " + std::string(event_kind(event));
    if (const auto* done = std::get_if<DoneEvent>(&event)) step += " " + done->version;
    if (const auto* failed = std::get_if<FailedEvent>(&event)) step += " " + failed->message;
    return step;
}

// Each test gets an HTTPS loopback server trusted through the test CA, a CONNECT proxy in front of
// it, and scratch folders for the registry, the temp directory and the installers' records.
class InstallFlow : public ::testing::Test {
protected:
    static test::EnvValues environment(const test::ConnectProxy& proxy, const fs::path& registry,
                                       const fs::path& temp, const fs::path& out) {
        // The three added variables send registry files to the scratch registry, put temporary
        // files under temp, and tell the shell installers where to write their records.
        auto values = test::proxy_environment(proxy, test::test_ca());
        values.emplace_back("ORVEL_REGISTRY_DIR", registry.string());
        values.emplace_back("TMPDIR", temp.string());
        values.emplace_back("FLOW_OUT", out.string());
        return values;
    }

    // Serves `installer` as release `version` of the app whose manifest lies
    // at `manifest`, signed with `key`; the installer lies at `file`
    // relative to the manifest.
    Latest publish(std::string_view manifest, std::string_view version, std::string_view file,
                   const std::string& installer, const test::SigningKey& key) {
        // Size, hash and signature come from these exact bytes, so serving any other bytes later
        // makes verification fail.
        const Latest latest = test::latest_for(version, file, test::bytes_of(installer), key);
        publish_manifest(manifest, latest);
        server.route(installer_path(manifest, file), test::text_response(installer));
        return latest;
    }
    void publish_manifest(std::string_view manifest, const Latest& latest) {
        server.route(std::string(manifest), test::text_response(test::latest_json(latest)));
    }
    // Keeps everything up to and including the last '/'. For example, "/a/b/latest.json" with
    // "x.exe" gives "/a/b/x.exe".
    static std::string installer_path(std::string_view manifest, std::string_view file) {
        return std::string(manifest.substr(0, manifest.rfind('/') + 1)) + std::string(file);
    }

    EventSink sink() {
        return [this](InstallEvent event) {
            // With no file watched, presence is recorded as false for every event.
            const bool present = !watched.empty() && fs::exists(watched);
            seen.push_back({std::move(event), present});
        };
    }

    // The events in order, consecutive "progress" events of one id as one
    // step. The progress events are checked on their own: within bounds, never
    // going back, and a "verifying" only right after the whole size arrived.
    Steps steps() const {
        Steps out;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const InstallEvent& event = seen[i].event;
            const ProgressEvent* before = i > 0 ? std::get_if<ProgressEvent>(&seen[i - 1].event) : nullptr;
            if (const auto* progress = std::get_if<ProgressEvent>(&event)) {
                EXPECT_LE(progress->received, progress->total) << progress->id;
                // A progress event that follows one of the same id is merged into the earlier
                // step, once it is checked to move forward with an unchanged total. A progress
                // event for a new id starts its own step.
                if (before && before->id == progress->id) {
                    EXPECT_GE(progress->received, before->received) << progress->id;
                    EXPECT_EQ(progress->total, before->total) << progress->id;
                    continue;
                }
            }
            if (std::holds_alternative<VerifyingEvent>(event)) {
                EXPECT_TRUE(before && before->id == event_id(event) && before->received == before->total)
                    << "verifying without the whole size just before it";
            }
            out.push_back(step_of(event));
        }
        return out;
    }

    // Whether the watched file existed when the event of that kind was sent.
    bool present_at(std::string_view kind) const {
        for (const auto& s : seen) {
            // Only the first event of that kind counts; later ones of the same kind are ignored.
            if (event_kind(s.event) == kind) return s.file_present;
        }
        ADD_FAILURE() << "no " << kind << " event";
        return false;
    }

    test::LoopbackServer server{test::test_ca()};
    // The proxy needs server.port(), so the server must be declared, and therefore constructed,
    // first.
    test::ConnectProxy proxy{server.port()};
    ScratchDir registry;
    ScratchDir temp;
    ScratchDir out_dir;
    // Declared after the proxy and the three scratch folders, whose port and paths its initializer
    // reads.
    ScopedEnv env{environment(proxy, registry.path(), temp.path(), out_dir.path())};
    // Where the tests expect the download to land: under the scratch TMPDIR.
    fs::path folder = temp / "orvel-setup";
    fs::path watched;
    std::vector<Seen> seen;
};

TEST_F(InstallFlow, InstallsRunsTheInstallerSilentlyAndRemovesItsFile) {
    // A manifest `file` with blanks: the request escapes them, the local name drops them.
    const std::string installer(registering_installer);
    // The manifest's file has a folder and blanks in it. The route below serves it under the
    // escaped name, showing the request escapes the blanks.
    publish_manifest(pdf_manifest, test::latest_for("2.0", "dl/Darvo PDF Setup 2.0.exe", test::bytes_of(installer),
                                                    test::test_pdf_key()));
    server.route("/darvo-pdf-updates/dl/Darvo%20PDF%20Setup%202.0.exe", test::text_response(installer));
    // The local name keeps only the last path segment, with its blanks removed.
    watched = folder / "DarvoPDFSetup2.0.exe";

    EXPECT_EQ(run_install({"pdf"}, sink()), 0u);

    // "done" carries the manifest's version, not what the registry shows now.
    EXPECT_EQ(steps(), (Steps{"pdf progress", "pdf verifying", "pdf installing", "pdf done 2.0"}));
    // The installer file exists while installing is sent and is gone by the time done is sent.
    EXPECT_TRUE(present_at("installing"));
    EXPECT_FALSE(present_at("done"));
    // The script recorded the file behind descriptor 3 and its arguments. It was started from the
    // downloaded file itself, with /S and /allusers.
    EXPECT_EQ(test::read_file(out_dir / "args"), watched.string() + "\n/S\n/allusers\n");
    const auto installed = find_installed("Darvo PDF");
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->version, "2.0.0.17");
    EXPECT_EQ(installed->exe_path, "C:\\Program Files\\Darvo PDF\\darvo.exe");
    // Every request went to the release host through the proxy.
    for (const auto& target : proxy.connect_targets()) EXPECT_EQ(target, "downloads.orvel.test:443");
    // Without this check, the loop above would pass even if no tunnel was opened at all.
    EXPECT_FALSE(proxy.connect_targets().empty());
}

TEST_F(InstallFlow, AnInstallerThatFailsHasItsFileRemovedBeforeTheFailure) {
    publish(image_manifest, "1.4.0", "orvel-image-setup.exe", script_exiting(3), test::test_image_key());
    watched = folder / "orvel-image-setup.exe";

    EXPECT_EQ(run_install({"image"}, sink()), 1u);

    // The installer's exit code 3 ends up in the failure text.
    EXPECT_EQ(steps(), (Steps{"image progress", "image verifying", "image installing",
                              "image failed installer exit code 3"}));
    EXPECT_TRUE(present_at("installing"));
    // The file is deleted before the failure is reported.
    EXPECT_FALSE(present_at("failed"));
}

// The installer runs while the run's HTTP client still holds its connection
// to the release host; that connection stays with us.
TEST_F(InstallFlow, TheInstallerGetsNoneOfTheClientsConnections) {
    // The script writes where each of its descriptors points. A "socket:" entry would mean it
    // inherited the client's connection.
    publish(image_manifest, "1.4.0", "orvel-image-setup.exe",
            "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$FLOW_OUT/fds\"\nexit 0\n",
            test::test_image_key());

    EXPECT_EQ(run_install({"image"}, sink()), 0u);

    const std::string fds = test::read_file(out_dir / "fds");
    // A non-empty record shows the script ran; without it, a missing "socket:" would prove
    // nothing.
    EXPECT_FALSE(fds.empty());
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

TEST_F(InstallFlow, AnInstallerThatCannotBeStartedStaysInPlace) {
    // The length 31 is given explicitly because the bytes contain a NUL, which would otherwise end
    // the string early.
    const std::string random_bytes("\x13\x00\x99\xfe\x02\x7f random bytes, no program", 31);
    publish(image_manifest, "1.4.0", "orvel-image-setup.exe", random_bytes, test::test_image_key());
    watched = folder / "orvel-image-setup.exe";

    EXPECT_EQ(run_install({"image"}, sink()), 1u);

    EXPECT_EQ(steps(),
              (Steps{"image progress", "image verifying", "image installing", "image failed Exec format error"}));
    ASSERT_TRUE(fs::exists(watched));
    // Unlike an installer that ran and failed, one that could not be started keeps its file, byte
    // for byte.
    EXPECT_EQ(test::read_file(watched), random_bytes);
}

TEST_F(InstallFlow, ADownloadThatIsNotTheSignedInstallerIsNeitherWrittenNorRun) {
    const std::string installer = script_exiting(0);
    const std::string file = "orvel-image-setup.exe";
    const std::string path = installer_path(image_manifest, file);
    struct Case {
        const char* name;
        std::function<void()> serve;
        Steps steps;
    };
    const std::vector<Case> cases = {
        {"longer than declared",
         [&] {
             publish_manifest(image_manifest, test::latest_for("1.4.0", file, test::bytes_of(installer),
                                                                 test::test_image_key()));
             // Served in two pieces 100 ms apart. The whole declared size arrives first, which is
             // why verifying is sent, and the four extra bytes come after it.
             test::Response r;
             r.pieces = {installer, "more"};
             r.piece_delay = std::chrono::milliseconds(100);
             server.route(path, r);
         },
         {"image progress", "image verifying", "image failed download is larger than latest.json says"}},
        {"shorter than declared",
         [&] {
             // The manifest declares four more bytes than are served. The download stops short and
             // fails before verifying: with the 17-byte script the message reads "17 != 21".
             publish_manifest(image_manifest, test::latest_for("1.4.0", file, test::bytes_of(installer + "more"),
                                                                 test::test_image_key()));
             server.route(path, test::text_response(installer));
         },
         {"image progress", "image failed verify: size " + std::to_string(installer.size()) +
                                " != " + std::to_string(installer.size() + 4)}},
        {"signed with the other app's key",
         [&] { publish(image_manifest, "1.4.0", file, installer, test::test_pdf_key()); },
         {"image progress", "image verifying", "image failed verify: signature mismatch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same fixture is used for every case, so seen is cleared to let steps() see only this
        // case.
        seen.clear();
        c.serve();
        EXPECT_EQ(run_install({"image"}, sink()), 1u);
        EXPECT_EQ(steps(), c.steps);
        // In no case is the rejected download left in the folder.
        EXPECT_FALSE(fs::exists(folder / file));
    }
}

TEST_F(InstallFlow, AMissingManifestFailsWithTheClientsText) {
    // Nothing is published, so the manifest request fails and that failure's text, containing 404,
    // becomes the message.
    EXPECT_EQ(run_install({"pdf"}, sink()), 1u);
    // Only the failure is sent, with no progress event before it.
    ASSERT_EQ(seen.size(), 1u);
    const auto* failed = std::get_if<FailedEvent>(&seen[0].event);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->id, "pdf");
    EXPECT_NE(failed->message.find("404"), std::string::npos) << failed->message;
}

TEST_F(InstallFlow, UnknownIdsFailAndTheRunGoesOn) {
    publish(image_manifest, "1.4.0", "orvel-image-setup.exe", script_exiting(0), test::test_image_key());

    // Ids must match exactly, so "IMAGE" is as unknown as "foo". The 2 counts the two unknown ids,
    // and the run still installs image after them.
    EXPECT_EQ(run_install({"foo", "IMAGE", "image"}, sink()), 2u);

    EXPECT_EQ(steps(), (Steps{"foo failed unknown app", "IMAGE failed unknown app", "image progress",
                              "image verifying", "image installing", "image done 1.4.0"}));
    EXPECT_EQ(server.request_count(), 2u);  // the manifest and the installer of "image"
}

TEST_F(InstallFlow, TheSameIdTwiceIsInstalledTwice) {
    publish(image_manifest, "1.4.0", "orvel-image-setup.exe", script_exiting(0), test::test_image_key());

    EXPECT_EQ(run_install({"image", "image"}, sink()), 0u);

    const Steps once = {"image progress", "image verifying", "image installing", "image done 1.4.0"};
    Steps twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(steps(), twice);
    // Nothing is reused between the two installs: each fetches the manifest and the installer
    // again.
    EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(InstallFlow, WithoutAClientEveryIdFailsWithItsText) {
    struct Case {
        std::vector<std::string> ids;
        Steps steps;
    };
    const std::vector<Case> cases = {
        {{"pdf", "image"}, {"pdf failed builder error", "image failed builder error"}},
        {{"foo"}, {"foo failed builder error"}},
        {{}, {}},
    };
    // A factory that never builds a client. Every id, known or not, then fails with the factory's
    // text, and the result is client_build_failed even for an empty list.
    const ClientFactory no_client = [] { return std::expected<HttpClient, std::string>(std::unexpect, "builder error"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.size());
        seen.clear();
        EXPECT_EQ(run_install(c.ids, sink(), no_client), client_build_failed);
        EXPECT_EQ(steps(), c.steps);
    }
    // No request reaches the server in any case.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(InstallFlow, AnEmptyListSendsNothing) {
    // With a working client, an empty list gives 0 and no events.
    EXPECT_EQ(run_install({}, sink()), 0u);
    EXPECT_TRUE(seen.empty());
}

TEST_F(InstallFlow, AnAppWithoutAKeyIsNotFetched) {
    // entry is a copy held in the optional. Its key is removed, and install_entry is called on it
    // directly.
    auto entry = find_app("pdf");
    ASSERT_TRUE(entry.has_value());
    entry->public_key.reset();
    // The release is published and the client is built, so only the missing key can stop the
    // fetch.
    publish(pdf_manifest, "2.0", "setup.exe", script_exiting(0), test::test_pdf_key());
    auto client = release_client();
    ASSERT_TRUE(client.has_value()) << client.error();

    const auto result = install_entry(*client, *entry, "pdf", sink());

    // The error comes back before any event is sent or any request is made.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "not released yet");
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(server.request_count(), 0u);
}

// The program's own client falls back on the current user's Internet Settings
// when the environment names no proxy.
TEST_F(InstallFlow, ProxyFromTheUsersInternetSettings) {
    publish(image_manifest, "1.4.0", "orvel-image-setup.exe", script_exiting(0), test::test_image_key());
    // Both spellings are unset, so only the registry setting can name a proxy.
    ScopedEnv no_env_proxy{{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}}};
    struct Case {
        const char* enable;
        std::string last_step;
    };
    // With ProxyEnable at 1 the run goes through the proxy and finishes. With 0 the flow connects
    // directly, and the test host cannot be reached that way.
    for (const Case& c : {Case{"00000001", "image done 1.4.0"}, Case{"00000000", ""}}) {
        SCOPED_TRACE(c.enable);
        seen.clear();
        test::write_file(registry / "proxy.reg",
                         "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n"
                         "\"ProxyEnable\"=dword:" + std::string(c.enable) + "\r\n"
                         "\"ProxyServer\"=\"127.0.0.1:" + std::to_string(proxy.port()) + "\"\r\n");
        // Tunnel count before the run, to tell whether this run opened new ones.
        const std::size_t tunnels = proxy.connect_targets().size();

        run_install({"image"}, sink());

        const Steps got = steps();
        ASSERT_FALSE(got.empty());
        if (!c.last_step.empty()) {
            EXPECT_EQ(got.back(), c.last_step);
            EXPECT_GT(proxy.connect_targets().size(), tunnels);
        } else {
            // Without the proxy the test host does not resolve.
            EXPECT_EQ(got.size(), 1u);
            EXPECT_TRUE(got.back().starts_with("image failed ")) << got.back();
            EXPECT_EQ(proxy.connect_targets().size(), tunnels);
        }
    }
}

}  // namespace
}  // namespace orvel

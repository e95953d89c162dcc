#include "install/install_flow.hpp"

#include <array>

#include "install/http_setup.hpp"
#include "install/installer_file.hpp"

namespace orvel {

namespace {

constexpr std::array<std::string_view, std::variant_size_v<InstallEvent>> kinds = {
    "progress", "verifying", "installing", "done", "failed"};

}  // namespace

std::string_view event_kind(const InstallEvent& event) { return kinds[event.index()]; }

const std::string& event_id(const InstallEvent& event) {
    return std::visit([](const auto& e) -> const std::string& { return e.id; }, event);
}

std::uint64_t run_install(std::vector<std::string> ids, const EventSink& sink, const ClientFactory& make_client) {
    auto client = make_client();
    if (!client) {
        for (auto& id : ids) sink(FailedEvent{std::move(id), client.error()});
        return client_build_failed;
    }
    std::uint64_t failed = 0;
    for (auto& id : ids) {
        auto result = install_app(*client, id, sink);
        if (result) {
            sink(DoneEvent{std::move(id), std::move(*result)});
        } else {
            ++failed;
            sink(FailedEvent{std::move(id), std::move(result.error())});
        }
    }
    return failed;
}

std::uint64_t run_install(std::vector<std::string> ids, const EventSink& sink) {
    return run_install(std::move(ids), sink, program_client);
}

std::expected<std::string, std::string> install_app(HttpClient& client, const std::string& id,
                                                    const EventSink& sink) {
    const auto entry = find_app(id);
    if (!entry) return std::unexpected(std::string("unknown app"));
    return install_entry(client, *entry, id, sink);
}

std::expected<std::string, std::string> install_entry(HttpClient& client, const AppEntry& entry,
                                                      const std::string& id, const EventSink& sink) {
    if (!entry.public_key) return std::unexpected(std::string("not released yet"));

    auto latest = fetch_latest(client, entry.manifest_url);
    if (!latest) return std::unexpected(std::move(latest.error()));

    // The download reports the whole declared size last, before the checks
    // run; that is the moment the page switches to "verifying".
    const Progress progress = [&](std::uint64_t received, std::uint64_t total) {
        sink(ProgressEvent{id, received, total});
        if (received == total) sink(VerifyingEvent{id});
    };
    // The installer bytes live only until their file is written.
    auto saved = [&]() -> std::expected<platform::HeldFile, std::string> {
        const auto bytes = download_installer(client, entry.manifest_url, *latest, *entry.public_key, progress);
        if (!bytes) return std::unexpected(bytes.error());
        return save_installer(*bytes, latest->file);
    }();
    if (!saved) return std::unexpected(std::move(saved.error()));

    sink(InstallingEvent{id});
    const auto exit_code = run_installer_wait(*saved, entry.installer_args);
    // An installer that could not be started or waited for leaves its file in
    // place; one that ran to an end has no further use for it. Only this
    // run's own file goes: another run may have put its own under the name.
    if (!exit_code) return std::unexpected(exit_code.error());
    saved->remove();
    if (*exit_code != 0) return std::unexpected("installer exit code " + std::to_string(*exit_code));
    return std::move(latest->version);
}

}  // namespace orvel

// The one install flow: manifest, bounded download, verification, temporary
// installer file, silent run, result, reported step by step.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <orvel/release.hpp>

#include "install/catalogue.hpp"

namespace orvel {

struct ProgressEvent {
    std::string id;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};
struct VerifyingEvent {
    std::string id;
};
struct InstallingEvent {
    std::string id;
};
struct DoneEvent {
    std::string id;
    std::string version;
};
struct FailedEvent {
    std::string id;
    std::string message;
};

// Alternatives in tag order: progress, verifying, installing, done, failed.
using InstallEvent = std::variant<ProgressEvent, VerifyingEvent, InstallingEvent, DoneEvent, FailedEvent>;

std::string_view event_kind(const InstallEvent& event);
const std::string& event_id(const InstallEvent& event);

// Takes each event by value; reports nothing back.
using EventSink = std::function<void(InstallEvent)>;
using ClientFactory = std::function<std::expected<HttpClient, std::string>()>;

inline constexpr std::uint64_t client_build_failed = ~std::uint64_t{0};

// Installs `ids` one after another; the number of ids that failed, or
// `client_build_failed` when no HTTP client could be built.
std::uint64_t run_install(std::vector<std::string> ids, const EventSink& sink, const ClientFactory& make_client);
std::uint64_t run_install(std::vector<std::string> ids, const EventSink& sink);

// One id: the installed version, or why not. Sends progress, verifying and
// installing itself; the caller sends the final event.
std::expected<std::string, std::string> install_app(HttpClient& client, const std::string& id,
                                                    const EventSink& sink);
// The same for a catalogue row already found: everything after the lookup.
std::expected<std::string, std::string> install_entry(HttpClient& client, const AppEntry& entry,
                                                      const std::string& id, const EventSink& sink);

}  // namespace orvel

// Runs the page in the real web engine through the test page host: a scripted
// backend answers the page's commands, a probe script drives the page and
// returns what it saw.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvel::page_test {

using Json = nlohmann::json;

struct PageRun {
    Json result;         // what the probe returned
    Json calls;          // the commands the page called, in order
    bool closed = false; // the page closed its window
};

struct PageRunOptions {
    std::optional<std::string> lang;        // the web view's language tag
    std::optional<std::string> screenshot;  // PNG file to write after the probe
};

// `probe` is the body of an async function; the helpers of probe_prelude.js
// are in scope.
std::expected<PageRun, std::string> run_page(const Json& scenario, const std::string& probe,
                                             const PageRunOptions& options = {});

// The calls named `name`, in order.
Json calls_named(const Json& calls, const std::string& name);

}  // namespace orvel::page_test

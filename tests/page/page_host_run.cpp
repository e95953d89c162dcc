#include "page_host_run.hpp"

#include <sstream>
#include <vector>

#include "support/child_process.hpp"
#include "support/test_deadline.hpp"
#include "support/test_files.hpp"

namespace orvel::page_test {

using test::read_file;
using test::write_file;

// What the page host may take past the test's deadline to report; its own
// waits end at the deadline.
constexpr std::chrono::seconds report_grace{10};

std::expected<PageRun, std::string> run_page(const Json& scenario, const std::string& probe,
                                             const PageRunOptions& options) {
    const std::string dir = test::make_temp_dir();
    const std::string scenario_path = dir + "/scenario.json";
    const std::string probe_path = dir + "/probe.js";
    write_file(scenario_path, scenario.dump());
    write_file(probe_path, read_file(ORVEL_PROBE_PRELUDE) + "\n" + probe);

    // The probe's waits and the host itself end with the test's own time limit.
    std::vector<std::string> argv = {"--scenario", scenario_path, "--probe", probe_path,
                                     "--deadline", std::to_string(test::test_deadline_epoch_ms())};
    if (options.lang) {
        argv.insert(argv.end(), {"--lang", *options.lang});
    }
    if (options.screenshot) {
        argv.insert(argv.end(), {"--screenshot", *options.screenshot});
    }

    // Standard error stays the test's own, so the host's complaints show in
    // the test's log.
    const auto finished = test::run_program(
        {.program = ORVEL_PAGE_HOST,
         .args = std::move(argv),
         .env = {},
         .stdout_mode = test::StdoutMode::capture,
         .capture_stderr = false,
         .grace = report_grace});
    if (!finished) {
        return std::unexpected(finished.error());
    }
    const std::string* out = &finished->standard_output;
    const int status = finished->exit_code;
    // The report is the last line of the host's output.
    std::istringstream lines(*out);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    Json report;
    try {
        report = Json::parse(last);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected("page host (status " + std::to_string(status) + ") printed no report: " + *out);
    }
    if (!report.is_object()) {
        return std::unexpected("page host report is not an object: " + last);
    }
    if (report.contains("error")) {
        return std::unexpected("page host: " + report["error"].dump());
    }
    PageRun run;
    run.result = report.value("result", Json());
    run.calls = report.value("calls", Json::array());
    run.closed = report.value("closed", false);
    return run;
}

Json calls_named(const Json& calls, const std::string& name) {
    Json found = Json::array();
    for (const auto& call : calls) {
        if (call.is_object() && call.value("name", std::string()) == name) {
            found.push_back(call);
        }
    }
    return found;
}

}  // namespace orvel::page_test

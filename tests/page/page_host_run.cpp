#include "page_host_run.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/test_deadline.hpp"

extern char** environ;

namespace orvel::page_test {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// Runs argv with stdout captured; stderr stays the test's own, so the host's
// complaints show in the test log.
std::expected<std::string, std::string> capture(const std::vector<std::string>& argv, int& status) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);

    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return std::unexpected(std::string("spawn page host: ") + std::strerror(spawned));
    }

    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

}  // namespace

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvel-page-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return pattern;
}

std::expected<PageRun, std::string> run_page(const Json& scenario, const std::string& probe,
                                             const PageRunOptions& options) {
    const std::string dir = make_temp_dir();
    if (dir.empty()) {
        return std::unexpected("no temporary directory");
    }
    const std::string scenario_path = dir + "/scenario.json";
    const std::string probe_path = dir + "/probe.js";
    if (!write_file(scenario_path, scenario.dump()) ||
        !write_file(probe_path, read_file(ORVEL_PROBE_PRELUDE) + "\n" + probe)) {
        return std::unexpected("cannot write the scenario or the probe");
    }

    // The probe's waits and the host itself end with the test's own time limit.
    std::vector<std::string> argv = {ORVEL_PAGE_HOST, "--scenario", scenario_path, "--probe", probe_path,
                                     "--deadline", std::to_string(test::test_deadline_epoch_ms())};
    if (options.lang) {
        argv.insert(argv.end(), {"--lang", *options.lang});
    }
    if (options.screenshot) {
        argv.insert(argv.end(), {"--screenshot", *options.screenshot});
    }

    int status = 0;
    auto out = capture(argv, status);
    if (!out) {
        return std::unexpected(out.error());
    }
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

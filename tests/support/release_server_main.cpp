// Serves a folder of release files over HTTPS behind a CONNECT proxy, for the
// demo and the Windows build's tests: point HTTPS_PROXY at the printed proxy
// port and SSL_CERT_FILE at the printed CA file, and any https URL reaches the
// folder. Beside the folder it serves the fixed answers of fixed_routes.hpp,
// over HTTPS and over plain HTTP, and it runs a proxy that never answers.
// Runs until killed.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <pthread.h>

#include "support/fixed_routes_server.hpp"
#include "support/loopback_server.hpp"
#include "support/test_ca.hpp"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvel-release-server <folder>\n";
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(argv[1], ec);
    if (ec) {
        std::cerr << "orvel-release-server: no such folder: " << argv[1] << "\n";
        return 2;
    }

    // Block the stop signals before any thread starts, so that only sigwait
    // below receives them and the servers shut down through their destructors.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    {
        const auto& ca = orvel::test::test_ca();
        orvel::test::LoopbackServer server(ca);
        server.set_fallback([root](const orvel::test::RecordedRequest& request) {
            const std::string relative = percent_decoded(request.path);
            std::filesystem::path file = root / std::filesystem::path(relative).relative_path();
            std::error_code error;
            file = std::filesystem::weakly_canonical(file, error);
            // Only files inside the folder: ".." and symbolic links out of it get 404.
            const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
            if (error || end != root.end() || !std::filesystem::is_regular_file(file))
                return orvel::test::text_response("not found", 404);
            std::ifstream in(file, std::ios::binary);
            orvel::test::Response response;
            response.body.resize(std::filesystem::file_size(file, error));
            in.read(response.body.data(), static_cast<std::streamsize>(response.body.size()));
            response.body.resize(static_cast<std::size_t>(in.gcount()));
            response.headers = {{"Content-Type", "application/octet-stream"}};
            return response;
        });
        orvel::test::add_fixed_routes(server);
        orvel::test::ConnectProxy proxy(server.port());
        orvel::test::LoopbackServer plain;
        orvel::test::add_fixed_routes(plain);
        orvel::test::LoopbackServer dead_proxy;
        dead_proxy.set_fallback([](const orvel::test::RecordedRequest&) {
            orvel::test::Response silent;
            silent.never_answer = true;
            return silent;
        });
        std::cout << "proxy " << proxy.port() << "\n"
                  << "server " << server.port() << "\n"
                  << "http " << plain.port() << "\n"
                  << "dead-proxy " << dead_proxy.port() << "\n"
                  << "ca " << ca.ca_pem_path() << std::endl;
        int received = 0;
        sigwait(&stop_signals, &received);
    }
    return 0;
}

// A certificate authority made at run time for loopback HTTPS tests: one CA
// certificate and one server certificate it signed, valid for the test build's
// release host, localhost and 127.0.0.1.
#pragma once

#include <string>

namespace orvel::test {

class TestCa {
public:
    // Generates a fresh CA and server certificate (EC P-256, valid from an hour
    // ago for ten years) and writes the CA certificate to a PEM file in a new
    // private temporary folder; the folder is removed with the object.
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& ca_pem() const { return ca_pem_; }
    // The file that SSL_CERT_FILE can name so that a client trusts this CA.
    const std::string& ca_pem_path() const { return ca_pem_path_; }
    const std::string& server_cert_pem() const { return server_cert_pem_; }
    const std::string& server_key_pem() const { return server_key_pem_; }

private:
    std::string dir_;
    std::string ca_pem_;
    std::string ca_pem_path_;
    std::string server_cert_pem_;
    std::string server_key_pem_;
};

// The server certificate names: subject alternative names of every server
// certificate a TestCa issues.
inline constexpr const char* test_release_host = "downloads.orvel.test";

// One CA per process, made on first use (thread-safe) and kept until exit.
const TestCa& test_ca();

}  // namespace orvel::test

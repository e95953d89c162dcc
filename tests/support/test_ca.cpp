/*
 * Creates, once per process, a self-signed P-256 certificate authority and a server certificate it
 * signs, valid for the test release host, localhost and 127.0.0.1. The certificates and the
 * unencrypted server key are kept as PEM text, and the CA's PEM is also written to a fresh
 * temporary folder, so that clients can point a certificate file at it. Every OpenSSL object is
 * held through `Owned`, so a failure, which throws, leaks nothing, and the destructor deletes the
 * folder.
 */
#include "support/test_ca.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace orvel::test {
namespace {

// One deleter overload per OpenSSL type, letting a single `Owned` template free each with its
// matching function.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Test set-up has no way to go on without its certificates, so failures here
// throw and fail the test that asked for them.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test ca: ") + what);
}

Owned<EVP_PKEY> make_key() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation failed");
    return key;
}

// The context names the issuer, so that key-identifier extensions such as "keyid:always" can read
// the issuer's own identifiers.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, "bad extension");
    check(X509_add_ext(cert, ext.get(), -1) == 1, "cannot add extension");
}

Owned<X509> make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer, EVP_PKEY* issuer_key) {
    Owned<X509> cert(X509_new());
    check(cert != nullptr, "out of memory");
    // Version numbers count from zero, so 2 makes this an X.509 v3 certificate, which extensions
    // require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Backdated by an hour, so the certificate already counts as valid at once even with slight
    // clock differences.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("orvel test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    // No issuer means self-signed: the certificate's own subject becomes its issuer name, and its
    // own key signs it.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        // This identifier is what the server certificate's "keyid:always" authority key identifier
        // copies, so the CA must add it.
        add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    } else {
        const std::string names = std::string("DNS:") + test_release_host + ",DNS:localhost,IP:127.0.0.1";
        add_extension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), issuer, NID_subject_alt_name, names.c_str());
        add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing failed");
    return cert;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // The memory BIO's buffer is not NUL-terminated, so the returned length bounds the copy, which
    // must happen before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string cert_pem(X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "cannot write certificate");
    return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // Null cipher and password arguments write the key without encryption.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "cannot write key");
    return bio_text(bio.get());
}

std::string make_private_dir() {
    std::string base = std::filesystem::temp_directory_path() / "orvel-test-ca-XXXXXX";
    // `mkdtemp` overwrites the trailing XXXXXX in place and creates the folder with access for its
    // owner only.
    check(mkdtemp(base.data()) != nullptr, "cannot create folder");
    return base;
}

}  // namespace

TestCa::TestCa() {
    auto ca_key = make_key();
    // Serial 1 for the CA and 2 for the server certificate keep the pair distinct under one
    // issuer.
    auto ca_cert = make_cert(ca_key.get(), "orvel test ca", 1, nullptr, ca_key.get());
    auto server_key = make_key();
    auto server_cert = make_cert(server_key.get(), "localhost", 2, ca_cert.get(), ca_key.get());
    ca_pem_ = cert_pem(ca_cert.get());
    server_cert_pem_ = cert_pem(server_cert.get());
    server_key_pem_ = key_pem(server_key.get());

    dir_ = make_private_dir();
    ca_pem_path_ = dir_ + "/ca.pem";
    std::ofstream out(ca_pem_path_, std::ios::binary);
    out << ca_pem_;
    // Closing before the check flushes the stream, so a failed write is caught too.
    out.close();
    check(static_cast<bool>(out), "cannot write ca.pem");
}

TestCa::~TestCa() {
    std::error_code ignored;
    // The error code overload cannot throw from a destructor.
    std::filesystem::remove_all(dir_, ignored);
}

const TestCa& test_ca() {
    // Built on the first call, with thread-safe initialisation, and destroyed at program exit,
    // which removes its folder.
    static const TestCa ca;
    return ca;
}

}  // namespace orvel::test

#include "http_trust.hpp"

namespace orvel {

// Schannel validates against the Windows certificate store and verifies the
// host name by itself; nothing is added to it. SSL_CERT_FILE and SSL_CERT_DIR
// belong to the OpenSSL world and are not read here: a CA path handed to
// Schannel makes every request fail.
bool set_trust_store(CURL*) { return true; }

}  // namespace orvel

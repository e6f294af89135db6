// Checks a card signature with OpenSSL against a certificate: RSA PKCS#1 v1.5 over the SHA-256 of
// the text's bytes.
#pragma once

#include <string>

#include "PageCalls.h"

namespace vesktest {

Bytes readFile(const std::string& path);
bool verifiesWithCertificate(const Bytes& certificateDer, const std::string& text, const Bytes& signature);

}  // namespace vesktest

#pragma once

// Certificate and key helpers over OpenSSL that the certificate store and the certificate maker
// share besides the public calls of cert_store.h.

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "openssl_ptr.h"

namespace platform::internal {

using KeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;

// UTF-8 text of an ASN.1 string; "" when it cannot be converted or holds a NUL.
std::string Utf8(const ASN1_STRING* value);

// "CN=host, O=Org": most specific first, as certificate viewers show it.
std::string OneLine(const X509_NAME* name);

// The whole of `der` as one certificate; nullptr when it does not parse or has trailing bytes.
X509Ptr ParseDer(const std::vector<uint8_t>& der);

// The unencrypted private key in `pem` (any PEM key form); nullptr when there is none. Never
// asks for a pass phrase.
KeyPtr ReadPrivateKey(const std::string& pem);

// Unencrypted PKCS#8 PEM of `key`; "" on failure. The memory it passes through is wiped.
std::string Pkcs8Pem(EVP_PKEY* key);

// Checks that `pem` holds an unencrypted private key belonging to the certificate `der` and
// writes it as unencrypted PKCS#8 PEM; 87 when it is no such key, 13 when `der` does not parse.
uint32_t NormalizePrivateKey(const std::vector<uint8_t>& der, const std::string& pem,
                             std::string* pkcs8);

}  // namespace platform::internal

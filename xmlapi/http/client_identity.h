#pragma once

#include <cstdint>
#include <vector>

#include "platform/accounts.h"

struct ssl_st;

namespace xmlapi {

// What the listener knows of the client behind one TLS connection.
struct ClientIdentity {
  std::vector<uint8_t> certificate;  // DER of a verified client certificate, else empty
  platform::TokenHandle token;       // the account that certificate maps to, else null
};

// Makes the handshake of `ssl` ask for a client certificate that the client may decline. The
// handshake accepts whatever is sent; ReadClientIdentity judges it afterwards.
void RequestOptionalClientCertificate(ssl_st* ssl);

// After the handshake: the client's certificate when it verifies against the trusted roots
// (with the intermediates the client sent) and, with `map_to_account`, the account it maps to.
// A client without a certificate, or with one that does not verify, gets an empty identity.
ClientIdentity ReadClientIdentity(ssl_st* ssl, bool map_to_account);

}  // namespace xmlapi

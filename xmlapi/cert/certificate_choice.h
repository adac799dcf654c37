#pragma once

#include <optional>

#include "platform/cert_store.h"

namespace xmlapi {

// The personal store that holds the server certificates.
inline constexpr const char* kPersonalStore = "My";
// The friendly names of the administrator's certificate and of the system's own.
inline constexpr const char* kAdminCertificateName = "kov";
inline constexpr const char* kDefaultCertificateName = "kovdefault";

// The server certificate of `store`: the first one named "kov" (used even outside its validity
// period), else the one FindOrCreateDefaultCertificate gives. False when there is none.
bool FindOrCreateServerCertificate(platform::CertificateStore& store,
                                   platform::StoredCertificate* certificate);

// The first valid "kovdefault" certificate of the personal store (self-signed, within its
// validity period, issued for this computer's domain name); invalid ones met on the way are
// deleted. Creates one when none is valid; nullopt when that fails.
std::optional<platform::StoredCertificate> FindOrCreateDefaultCertificate(
    platform::CertificateStore& store);

}  // namespace xmlapi

#pragma once

#include <cstdint>
#include <optional>

#include "platform/cert_store.h"

namespace xmlapi {

// How long the self-signed certificate is valid.
inline constexpr int kDefaultCertificateYears = 10;

// The end of validity of a self-signed certificate made at `now`: the same time of day ten
// years later in UTC, with 29 February (when that year has none) becoming 1 March.
int64_t DefaultCertificateNotAfter(int64_t now);

// Makes the self-signed "kovdefault" certificate (RSA 2048, SHA-256, subject "CN=" + the
// computer's domain name, server authentication only) and adds it with its key to the personal
// store of `store`; nullopt when that fails.
std::optional<platform::StoredCertificate> CreateDefaultCertificate(
    platform::CertificateStore& store);

}  // namespace xmlapi

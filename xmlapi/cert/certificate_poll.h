#pragma once

#include <cstdint>

#include "xmlapi/framework/event.h"

namespace xmlapi {

// How often the poll thread checks the server certificate.
inline constexpr int64_t kServerCertificatePollMs = 300'000;

// The body of the "SSL Server Cert Poll Thread": checks the server certificate at every poll
// interval until `shutdown` is set.
void ServerCertificatePollThread(ManualResetEvent& shutdown);

// Tests shorten the poll interval; 0 restores kServerCertificatePollMs.
void SetServerCertificatePollMsForTest(int64_t milliseconds);

}  // namespace xmlapi

#pragma once

namespace xmlapi {

// Makes sure the HTTPS port is bound to the right server certificate ("kov" when present, else
// the self-signed "kovdefault", created or renewed as needed). True when the binding is current.
// Runs at start-up, then only on the poll thread: two checks never overlap.
bool CheckServerCertificate();

// Forgets the thumbprint bound last, as a new start of the service does (tests).
void ServerCertificateResetForTest();

}  // namespace xmlapi

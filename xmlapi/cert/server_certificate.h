#pragma once

namespace xmlapi {

// Makes sure the HTTPS port is bound to the right server certificate ("kov" when present, else
// the self-signed "kovdefault", created or renewed as needed). True when the binding is current.
bool CheckServerCertificate();

}  // namespace xmlapi

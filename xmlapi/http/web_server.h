#pragma once

#include <cstdint>

#include "xmlapi/framework/event.h"

namespace xmlapi {

// Serves HTTPS on `https_port` (every path under /broker/, and /brokercert/xml when
// `certificate_endpoint` is set) until `close_server` is set. Returns 0 when the service was
// opened and later closed without error, -1 on any failure (logged).
int WebServerThread(uint16_t https_port, bool certificate_endpoint, ManualResetEvent& close_server);

}  // namespace xmlapi

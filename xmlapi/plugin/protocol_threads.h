#pragma once

namespace xmlapi {

// Thread names of the protocol handler.
inline constexpr const char* kCertPollThreadName = "SSL Server Cert Poll Thread";
inline constexpr const char* kSessionPollThreadName = "Session Poll Thread";
inline constexpr const char* kWebServerThreadName = "Web Server Thread";

// Starts, in this order, the certificate poll, the session poll and the web server threads in
// the handler's thread group, logging each result. A thread that fails to start is not retried
// and does not keep the others from starting.
void StartProtocolThreads();

}  // namespace xmlapi

#pragma once

#include <cstdint>

// The agent's error codes as its replies carry them.
namespace agentsim {

inline constexpr char kAgentOk[] = "AGENT_ERR_OK";
inline constexpr char kAgentMaxSessions[] = "AGENT_ERR_MAXSESSIONS";
inline constexpr char kAgentProtocolFailure[] = "AGENT_ERR_PROTOCOL_FAILURE";
inline constexpr char kAgentProtocolFamilyMismatch[] = "AGENT_ERR_PROTOCOL_FAMILY_MISMATCH";
inline constexpr char kAgentSessionNotFound[] = "AGENT_ERR_SESSION_NOT_FOUND";
// The protocol's own code when it is not offered on this machine.
inline constexpr char kProtocolNotAvailable[] = "PROTOCOL_NOT_AVAILABLE";

// Windows error numbers of bag errors.
inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorSessionNotFound = 7022;  // ERROR_CTX_WINSTATION_NOT_FOUND
inline constexpr char kSessionNotFoundText[] = "The specified session cannot be found.";

}  // namespace agentsim

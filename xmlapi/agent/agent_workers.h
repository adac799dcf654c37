#pragma once

#include "tellbus/property_bag.h"

namespace xmlapi {

// The agent's workers.
inline constexpr const char* kDesktopManager = "DesktopManager";
inline constexpr const char* kWinAuth = "WinAuth";

// Sends "ListSessions" with an empty bag to "DesktopManager" (no time limit) and, with trace
// logging on, logs the reply. Returns the message result.
int ListAgentSessionsForTrace(CORE::PropertyBag* reply);

}  // namespace xmlapi

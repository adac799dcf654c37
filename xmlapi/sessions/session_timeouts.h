#pragma once

#include <cstdint>
#include <string_view>

namespace xmlapi {

// Registry value names of the session timeouts.
inline constexpr const char* kSessionTimeout = "sessionTimeout";
inline constexpr const char* kUserIdleTimeout = "userIdleTimeout";
inline constexpr const char* kClientSessionTimeout = "clientSessionTimeout";
inline constexpr const char* kClientCredentialCacheTimeout = "clientCredentialCacheTimeout";
inline constexpr const char* kClientCredentialCacheTimeoutApplication =
    "clientCredentialCacheTimeoutApplication";

// The timeout `name` in seconds, read from the plug-in's settings (policy first) at every call:
//   sessionTimeout                           minutes; 0 never lapses; negative acts as 600
//   userIdleTimeout                          seconds; -1 no idle limit
//   clientSessionTimeout                     seconds; at least 300
//   clientCredentialCacheTimeout(Application) minutes; negative (-1) no limit
// An unknown name gives 0.
int64_t SessionGetTimeout(std::string_view name);

}  // namespace xmlapi

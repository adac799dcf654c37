#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The audit trail: who signed in, launched, logged out, whose session ended and who asked for a
// restart, one structured record per event, apart from the diagnostic log and written at every
// log level. Records are JSON lines in the host's audit file (rotated by size) and, when the host
// installed one, go to its journal sink too. Never hand it a secret: every field is written.
namespace CORE {

// Event types; each has its own journal MESSAGE_ID.
inline constexpr const char* kAuditSignIn = "sign-in";
inline constexpr const char* kAuditLaunch = "launch";
inline constexpr const char* kAuditLogout = "logout";
inline constexpr const char* kAuditSessionEnded = "session-ended";
inline constexpr const char* kAuditRestart = "restart";

using AuditFields = std::vector<std::pair<std::string, std::string>>;

// Records one event with its fields (in order; empty values are left out). Thread-safe; does
// nothing until the host opened the trail.
void Audit(const std::string& event, const AuditFields& fields);

// Host side. Opens (appending to) `path`; when a record would take it past `max_bytes` the file
// becomes path.1 (path.1 becomes path.2, ... up to `keep` old files) and a new one starts.
bool OpenAuditTrail(const std::string& path, uint64_t max_bytes, unsigned keep);
void CloseAuditTrail();

// Also hands each record (its event and its JSON line) to `sink`; nullptr: the file only.
using AuditSink = void (*)(const std::string& event, const std::string& json_line);
void SetAuditSink(AuditSink sink);

}  // namespace CORE

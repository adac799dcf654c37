#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tellbus/property_bag.h"

namespace agentsim {

// One remote session of the simulated machine.
struct Session {
  // The "SESSION" entry exactly as "ListSessions" reports it (SESSIONID, STATE, USERSID, ...).
  CORE::PropertyBag fields;
  // A locked session cannot be logged off; "UnlockSession" clears this.
  bool locked = false;
  // What the owner allows for a shadow joining this session; absent leaves "ALLOWUSB" out.
  std::optional<bool> shadow_allow_usb;
};

// How "StartSession" answers besides the session bookkeeping.
struct StartSessionSettings {
  std::string error;                  // forced "ERROR-CODE"; empty lets the model decide
  std::string protocol_error;         // the protocol's own code with AGENT_ERR_PROTOCOL_FAILURE
  std::string incompatible_protocol;  // "INCOMPATIBLEPROTOCOL" with a forced family mismatch
  std::string host;                   // "HOST" of the reply's "PROTOCOL" bag
  std::map<std::string, std::string> ports;  // protocol name -> "PORT"
  // Algorithm ("SHA-1", "SHA-256") -> thumbprint of the framework channel certificate.
  // Absent means "make random ones when the scenario is loaded".
  std::optional<std::map<std::string, std::string>> thumbprints;
  std::string ssl_algorithm;   // "FRAMEWORKSSLALGORITHM", the fallback when no algorithm agrees
  std::string ssl_thumbprint;  // "FRAMEWORKSSLTHUMBPRINT"
};

struct FileExtension {
  std::string value;          // ".txt"
  std::string friendly_name;  // "Text Document"
};

struct Application {
  std::string version;
  std::string publisher;
  std::vector<FileExtension> extensions;
};

struct Icon {
  std::string width;
  std::string height;
  std::string hash;
  std::string data;  // Base64 of the PNG file
};

struct BagError {
  int32_t code = 0;
  std::string text;
};

// A user whom the simulated "WinAuth" signs in through a scripted security exchange.
struct Principal {
  std::string username;  // "Username" of the last leg, for example "EXAMPLE\alice"
  std::string protocol;  // the "SspiProtocol" it answers to: "kerberos" or "ntlm"
  std::string user_sid;
  std::vector<std::string> groups;  // "groupSid" entries of "getUserInfo", in order
  // Per leg, the client token the context expects and the server token it answers with.
  std::vector<std::pair<std::string, std::string>> legs;
};

// A security context the simulated "WinAuth" holds, by the client's "ContextId".
struct SecurityContext {
  std::optional<size_t> principal;  // index into `principals`; absent when the agent initiated
  size_t legs_done = 0;
  bool complete = false;
};

// The simulated "WinAuth": what it reports and the scripted exchanges it runs.
struct WinAuthSettings {
  std::string spn;  // "SPN" of "GetAccountNames"
  std::vector<Principal> principals;
  std::map<std::string, std::string> sealed;  // protected "Message" -> plain text
  std::string reverse_token = "agent-initiator-token";
  bool require_channel_binding = false;  // a first leg without "cbt-string" is refused
  // The model's state: shown by GET /state, never read from a scenario.
  std::map<std::string, SecurityContext> open_contexts;  // by "ContextId"
  std::map<std::string, size_t> user_contexts;           // "userCtx" handle -> principal
};

// A message forced to fail: result 1 (the reply carries an error) or 2 (not handled).
struct Failure {
  int resp_type = 1;
  std::optional<BagError> error;
};

// Everything the simulated agent knows about its machine: the scenario document, and the
// model's state once loaded.
struct Scenario {
  std::vector<Session> sessions;
  std::vector<std::string> protocols;
  std::vector<std::string> listeners;
  std::vector<std::string> domains;
  int32_t max_sessions = 1;
  std::string list_sessions_error = "AGENT_ERR_OK";
  StartSessionSettings start_session;
  std::map<std::string, Application> applications;  // by "APPEXECUTABLE"
  std::map<std::string, std::vector<Icon>> icons;   // by file path
  WinAuthSettings winauth;
  std::map<std::string, Failure> failures;  // by message name
};

}  // namespace agentsim

#include "answers.h"
#include "random_text.h"

// The simulated "WinAuth" runs scripted security exchanges: a principal's legs are pairs of
// fixed tokens, so a test drives a Kerberos or NTLM sign-in without a KDC. Refusals look like
// the real worker's: the message is not handled and the reply carries the security error.
namespace agentsim::answers {
namespace {

// SEC_E_LOGON_DENIED as a signed 32-bit number.
constexpr int32_t kLogonDenied = -2146893044;
constexpr char kLogonDeniedText[] = "The logon attempt failed";
constexpr int32_t kInvalidHandle = 6;
constexpr char kInvalidHandleText[] = "The handle is invalid.";
constexpr size_t kHandleBytes = 8;

bool Refuse(PropertyBag& reply, int32_t code = kLogonDenied, const char* text = kLogonDeniedText) {
  reply.setError(code, text);
  return false;
}

WinAuthSettings& WinAuth(MachineState& machine) { return machine.scenario.winauth; }

// The principal whose first client token is `token` and whose protocol is `protocol`.
std::optional<size_t> FindFirstLeg(const WinAuthSettings& winauth, std::string_view protocol,
                                   std::string_view token) {
  for (size_t i = 0; i < winauth.principals.size(); ++i) {
    const Principal& principal = winauth.principals[i];
    if (!principal.legs.empty() && principal.legs.front().first == token &&
        SameText(principal.protocol, protocol)) {
      return i;
    }
  }
  return std::nullopt;
}

// Answers the leg just taken; the last leg names the user.
bool AnswerLeg(const Principal& principal, SecurityContext& context, PropertyBag& reply) {
  reply.add("Token", principal.legs[context.legs_done].second);
  ++context.legs_done;
  context.complete = context.legs_done == principal.legs.size();
  if (context.complete) reply.add("Username", principal.username);
  return true;
}

// The first leg of a new context: the token picks the principal.
bool OpenServerContext(WinAuthSettings& winauth, const PropertyBag& request, PropertyBag& reply) {
  if (winauth.require_channel_binding && request.get("cbt-string").empty()) return Refuse(reply);
  const std::optional<size_t> principal =
      FindFirstLeg(winauth, request.get("SspiProtocol"), request.get("Token"));
  if (!principal) return Refuse(reply);
  SecurityContext& context = winauth.open_contexts[request.get("ContextId")];
  context = SecurityContext{.principal = principal, .legs_done = 0, .complete = false};
  return AnswerLeg(winauth.principals[*principal], context, reply);
}

// A later leg must bring exactly the next client token of the context's principal.
bool ContinueServerContext(WinAuthSettings& winauth, const std::string& context_id,
                           const PropertyBag& request, PropertyBag& reply) {
  SecurityContext& context = winauth.open_contexts[context_id];
  if (context.principal) {
    const Principal& principal = winauth.principals[*context.principal];
    if (context.legs_done < principal.legs.size() &&
        principal.legs[context.legs_done].first == request.get("Token")) {
      return AnswerLeg(principal, context, reply);
    }
  }
  winauth.open_contexts.erase(context_id);
  return Refuse(reply);
}

// The completed context named by the request's "ContextId", or null.
const SecurityContext* CompletedContext(const WinAuthSettings& winauth,
                                        const PropertyBag& request) {
  const auto found = winauth.open_contexts.find(request.get("ContextId"));
  if (found == winauth.open_contexts.end() || !found->second.complete) return nullptr;
  return &found->second;
}

// The principal of the request's "UserCtx" handle, or null.
const Principal* UserOf(const WinAuthSettings& winauth, const PropertyBag& request) {
  const auto found = winauth.user_contexts.find(request.get("UserCtx"));
  return found == winauth.user_contexts.end() ? nullptr : &winauth.principals[found->second];
}

}  // namespace

bool GetAccountNames(MachineState& machine, const PropertyBag& /*request*/, PropertyBag& reply) {
  reply.add("SPN", WinAuth(machine).spn);
  return true;
}

bool ProcessServerContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  WinAuthSettings& winauth = WinAuth(machine);
  const std::string context_id = request.get("ContextId");
  if (context_id.empty()) return Refuse(reply);
  if (winauth.open_contexts.contains(context_id)) {
    return ContinueServerContext(winauth, context_id, request, reply);
  }
  return OpenServerContext(winauth, request, reply);
}

// The agent authenticating itself to the client: one leg, complete at once, no user.
bool ProcessClientContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  WinAuthSettings& winauth = WinAuth(machine);
  const std::string context_id = request.get("ContextId");
  if (context_id.empty()) return Refuse(reply);
  winauth.open_contexts[context_id] =
      SecurityContext{.principal = std::nullopt, .legs_done = 1, .complete = true};
  reply.add("Token", winauth.reverse_token);
  return true;
}

bool ConvertToUserContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  WinAuthSettings& winauth = WinAuth(machine);
  const SecurityContext* context = CompletedContext(winauth, request);
  if (context == nullptr || !context->principal) {
    return Refuse(reply, kInvalidHandle, kInvalidHandleText);
  }
  const std::string handle = RandomHex(kHandleBytes);
  winauth.user_contexts[handle] = *context->principal;
  reply.add("userCtx", handle);
  return true;
}

bool GetUserInfo(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  const Principal* user = UserOf(WinAuth(machine), request);
  if (user == nullptr) return Refuse(reply, kInvalidHandle, kInvalidHandleText);
  reply.add("userSID", user->user_sid);
  PropertyBag groups;
  for (const std::string& sid : user->groups) groups.add("groupSid", sid);
  reply.addBag("groups", groups);
  return true;
}

bool ReleaseUserContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  if (WinAuth(machine).user_contexts.erase(request.get("UserCtx")) == 0) {
    return Refuse(reply, kInvalidHandle, kInvalidHandleText);
  }
  return true;
}

bool Decrypt(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  const WinAuthSettings& winauth = WinAuth(machine);
  if (CompletedContext(winauth, request) == nullptr) {
    return Refuse(reply, kInvalidHandle, kInvalidHandleText);
  }
  const auto sealed = winauth.sealed.find(request.get("Message"));
  if (sealed == winauth.sealed.end()) return Refuse(reply);
  reply.add("Message", sealed->second);
  return true;
}

// Closing a context the worker does not hold is not an error.
bool CloseSecurityContext(MachineState& machine, const PropertyBag& request,
                          PropertyBag& /*reply*/) {
  WinAuth(machine).open_contexts.erase(request.get("ContextId"));
  return true;
}

}  // namespace agentsim::answers

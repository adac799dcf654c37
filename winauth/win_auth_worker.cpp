/*
 * Serves the bus messages of the WinAuth worker: Register adds it to the bus, each work item
 * forwards a message to Handle, and Handle picks a member handler by name and runs it under one
 * mutex, so the context and user tables are touched only under that lock. A client signs in
 * through legs of GSSAPI_ProcessServerContext until its context completes with a principal;
 * GSSAPI_ConvertToUserContext maps that principal to an account token kept under a handle, which
 * getUserInfo reads and releaseUserCtx drops. A handler that refuses sets the reply's error and
 * returns false.
 */
#include "win_auth_worker.h"

#include <gssapi/gssapi_krb5.h>

#include <cstring>
#include <vector>

#include "gss_status.h"
#include "log_module.h"
#include "platform/accounts.h"
#include "principal_mapping.h"
#include "tellbus/exception.h"
#include "tellbus/log.h"

namespace winauth {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

constexpr char kWorkerName[] = "WinAuth";
constexpr char kWorkerDescription[] = "Windows authentication on Kerberos GSSAPI";

// The errors a refused message carries, as the agent reports them.
constexpr int32_t kLogonDenied = -2146893044;  // SEC_E_LOGON_DENIED
constexpr char kLogonDeniedText[] = "The logon attempt failed";
constexpr int32_t kInvalidHandle = 6;
constexpr char kInvalidHandleText[] = "The handle is invalid.";
constexpr int32_t kNoneMapped = 1332;
constexpr char kNoneMappedText[] = "No mapping between account names and security IDs was done.";
constexpr int32_t kInvalidParameter = 87;
constexpr char kInvalidParameterText[] = "The parameter is incorrect.";

// "GetAccountNames" format of the service principal name.
constexpr int kServicePrincipalNameFormat = 4;

// Returning false lets a handler refuse in a single return statement.
bool Refuse(PropertyBag& reply, int32_t code, const char* text) {
  reply.setError(code, text);
  return false;
}

bool RefuseLogon(PropertyBag& reply) { return Refuse(reply, kLogonDenied, kLogonDeniedText); }

void LogGssFailure(const char* message, const char* call, const std::string& context_id,
                   OM_uint32 major, OM_uint32 minor, gss_OID mechanism) {
  __SysMessage(kLogWarn, kLogModule, "%s: context %s: %s failed: %s", message, context_id.c_str(),
               call, GssStatusText(major, minor, mechanism).c_str());
}

// A Base64 text's bytes, held for one GSSAPI call.
struct InputToken {
  // buffer() points into bytes, so this object must outlive the GSSAPI call that reads the buffer.
  explicit InputToken(const corestring& text) : bytes(text.base64Decode()) {}
  gss_buffer_desc buffer() { return {bytes.size(), bytes.data()}; }
  std::vector<uint8_t> bytes;
};

// Re-encodes an output token as Base64 for the reply.
corestring TokenText(const gss_buffer_desc& token) {
  const auto* data = static_cast<const uint8_t*>(token.value);
  return corestring::base64Encode(std::vector<uint8_t>(data, data + token.length));
}

// The client binds its context to the value "get-configuration" issued it, as application data.
struct ChannelBindings {
  // The value is copied into text and the bindings point at that copy, so the object must stay in
  // place while a call uses get(); an empty value sends no bindings at all.
  explicit ChannelBindings(const corestring& cbt) : text(cbt) {
    std::memset(&bindings, 0, sizeof bindings);
    bindings.application_data = {text.size(), text.data()};
  }
  gss_channel_bindings_t get() { return text.empty() ? GSS_C_NO_CHANNEL_BINDINGS : &bindings; }
  std::string text;
  gss_channel_bindings_struct bindings;
};

class WinAuthWorkItem final : public CORE::WorkItem {
 public:
  explicit WinAuthWorkItem(WinAuthWorker& worker) : worker_(worker) {}
  bool MessageHandler(const corestring& message, PropertyBag& request,
                      PropertyBag& reply) override {
    return worker_.Handle(message, request, reply);
  }

 private:
  WinAuthWorker& worker_;
};

}  // namespace

CORE::WorkItem* WinAuthWorker::NewWorkItem(void* context) {
  // The bus hands back the context pointer given to AddWorkerEx, which is this worker.
  return new WinAuthWorkItem(*static_cast<WinAuthWorker*>(context));
}

bool WinAuthWorker::Register(std::string* error) {
  try {
    // Only a coreException is caught here; other exceptions reach PluginInit's handler.
    CORE::Tellbus::System()->AddWorkerEx(NewWorkItem, this, kWorkerName, kWorkerDescription, 0,
                                         nullptr);
  } catch (const CORE::coreException& refused) {
    *error = refused.what();
    return false;
  }
  registered_ = true;
  return true;
}

void WinAuthWorker::Unregister() {
  // Removes the worker only if Register succeeded; the flag is cleared either way.
  if (registered_) CORE::Tellbus::System()->RemoveWorker(kWorkerName, /*wait=*/true);
  registered_ = false;
}

bool WinAuthWorker::Handle(const corestring& message, const PropertyBag& request,
                           PropertyBag& reply) {
  using Answer = bool (WinAuthWorker::*)(const PropertyBag&, PropertyBag&);
  // An unknown message is logged at debug level and answered with false, with no error set.
  static const std::pair<const char*, Answer> kAnswers[] = {
      {"GetAccountNames", &WinAuthWorker::GetAccountNames},
      {"GSSAPI_ProcessServerContext", &WinAuthWorker::ProcessServerContext},
      {"GSSAPI_ProcessClientContext", &WinAuthWorker::ProcessClientContext},
      {"GSSAPI_ConvertToUserContext", &WinAuthWorker::ConvertToUserContext},
      {"getUserInfo", &WinAuthWorker::GetUserInfo},
      {"releaseUserCtx", &WinAuthWorker::ReleaseUserContext},
      {"GSSAPI_Decrypt", &WinAuthWorker::Decrypt},
      {"GSSAPI_CloseSecurityContext", &WinAuthWorker::CloseSecurityContext},
  };
  for (const auto& [name, answer] : kAnswers) {
    if (message == name) {
      // The lock covers only handled messages and spans the whole handler, GSSAPI calls included.
      std::lock_guard lock(mutex_);
      return (this->*answer)(request, reply);
    }
  }
  __SysMessage(kLogDebug, kLogModule, "message %s not handled", message.c_str());
  return false;
}

bool WinAuthWorker::GetAccountNames(const PropertyBag& request, PropertyBag& reply) {
  // Only format 4, the service principal name, is answered.
  if (request.getInt("Formats") != kServicePrincipalNameFormat) {
    __SysMessage(kLogWarn, kLogModule, "GetAccountNames: format %d not offered",
                 request.getInt("Formats"));
    return Refuse(reply, kInvalidParameter, kInvalidParameterText);
  }
  reply.add("SPN", service_->service());
  return true;
}

// One leg of a client's context. A context that fails is forgotten, so the client starts again
// from a first leg; a context already complete takes no further legs.
bool WinAuthWorker::ProcessServerContext(const PropertyBag& request, PropertyBag& reply) {
  const std::string context_id = request.get("ContextId");
  const gss_OID mechanism = service_->Mechanism(request.get("SspiProtocol"));
  // An unknown protocol, or NTLM without gss-ntlmssp, yields GSS_C_NO_OID and is refused as a
  // failed logon.
  if (context_id.empty() || mechanism == GSS_C_NO_OID) return RefuseLogon(reply);
  SecurityContext* context = contexts_.Find(context_id);
  // An existing context continues only as an incomplete acceptor of the same mechanism; anything
  // else, such as a leg sent after completion, ends it.
  if (context != nullptr &&
      (context->complete || context->role() != SecurityContext::Role::kAcceptor ||
       context->mechanism != mechanism)) {
    __SysMessage(kLogWarn, kLogModule,
                 "GSSAPI_ProcessServerContext: context %s takes no further leg",
                 context_id.c_str());
    contexts_.Close(context_id);
    return RefuseLogon(reply);
  }
  // A first leg opens the context, which may evict the oldest incomplete context when the table is
  // full.
  if (context == nullptr) context = &contexts_.Open(context_id, SecurityContext::Role::kAcceptor);
  context->mechanism = mechanism;

  OM_uint32 minor = 0;
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  // A fresh credential for each leg, released right after the accept call whether it succeeded or
  // not.
  OM_uint32 major = service_->AcceptorCredential(mechanism, &credential, &minor);
  if (GSS_ERROR(major)) {
    LogGssFailure("GSSAPI_ProcessServerContext", "gss_acquire_cred_from", context_id, major, minor,
                  mechanism);
    contexts_.Close(context_id);
    return RefuseLogon(reply);
  }
  InputToken input(request.get("Token"));
  gss_buffer_desc input_buffer = input.buffer();
  ChannelBindings bindings(request.get("cbt-string"));
  gss_name_t client = GSS_C_NO_NAME;
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  // The handle in the table is updated in place, so the next leg continues the same GSSAPI
  // context.
  major =
      gss_accept_sec_context(&minor, context->handle(), credential, &input_buffer, bindings.get(),
                             &client, nullptr, &output, nullptr, nullptr, nullptr);
  OM_uint32 ignored = 0;
  gss_release_cred(&ignored, &credential);
  if (GSS_ERROR(major)) {
    LogGssFailure("GSSAPI_ProcessServerContext", "gss_accept_sec_context", context_id, major, minor,
                  mechanism);
    gss_release_buffer(&ignored, &output);
    contexts_.Close(context_id);
    return RefuseLogon(reply);
  }
  // Token is added even when the output token is empty.
  reply.add("Token", TokenText(output));
  gss_release_buffer(&ignored, &output);
  if (major == GSS_S_COMPLETE) {
    context->complete = true;
    context->principal = DisplayName(client);
    reply.add("Username", context->principal);
  }
  gss_release_name(&ignored, &client);
  return true;
}

// The agent proving itself to the client: the service's own Kerberos credentials towards
// "TargetPrincipal". The first call starts the context, later ones bring the client's answer.
bool WinAuthWorker::ProcessClientContext(const PropertyBag& request, PropertyBag& reply) {
  const std::string context_id = request.get("ContextId");
  const std::string target_text = request.get("TargetPrincipal");
  if (context_id.empty() || target_text.empty()) return RefuseLogon(reply);
  SecurityContext* context = contexts_.Find(context_id);
  // Only an incomplete initiator continues; any other context under the id, or none, is replaced
  // by a new initiator whose first leg ignores any Token sent.
  const bool next_leg = context != nullptr && !context->complete &&
                        context->role() == SecurityContext::Role::kInitiator;
  if (!next_leg) context = &contexts_.Open(context_id, SecurityContext::Role::kInitiator);
  context->mechanism = gss_mech_krb5;

  OM_uint32 minor = 0;
  gss_name_t target = GSS_C_NO_NAME;
  OM_uint32 major = ImportPrincipal(target_text, &target, &minor);
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  if (!GSS_ERROR(major)) major = service_->InitiatorCredential(&credential, &minor);
  InputToken input(next_leg ? request.get("Token") : corestring());
  gss_buffer_desc input_buffer = input.buffer();
  gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
  // Each step runs only if the one before succeeded, and call names the step whose failure gets
  // logged.
  const char* call = "gss_acquire_cred_from";
  if (!GSS_ERROR(major)) {
    call = "gss_init_sec_context";
    // Mutual authentication, integrity and confidentiality are requested, with default lifetime
    // and no channel bindings.
    major = gss_init_sec_context(&minor, credential, context->handle(), target, gss_mech_krb5,
                                 GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG | GSS_C_CONF_FLAG, 0,
                                 GSS_C_NO_CHANNEL_BINDINGS, &input_buffer, nullptr, &output,
                                 nullptr, nullptr);
  }
  OM_uint32 ignored = 0;
  gss_release_cred(&ignored, &credential);
  gss_release_name(&ignored, &target);
  if (GSS_ERROR(major)) {
    LogGssFailure("GSSAPI_ProcessClientContext", call, context_id, major, minor, gss_mech_krb5);
    gss_release_buffer(&ignored, &output);
    contexts_.Close(context_id);
    return RefuseLogon(reply);
  }
  reply.add("Token", TokenText(output));
  gss_release_buffer(&ignored, &output);
  // A continue-needed status leaves the context open for the client's answer.
  context->complete = major == GSS_S_COMPLETE;
  return true;
}

std::string WinAuthWorker::AccountNameOf(const SecurityContext& context) const {
  // gss-ntlmssp names its users "DOMAIN\name", which the account database reads as they are.
  if (service_->IsNtlm(context.mechanism)) return context.principal;
  // Kerberos names map only as plain users of the service realm; otherwise the name is empty.
  return AccountNameOfPrincipal(context.principal, service_->realm());
}

bool WinAuthWorker::ConvertToUserContext(const PropertyBag& request, PropertyBag& reply) {
  const std::string context_id = request.get("ContextId");
  const SecurityContext* context = contexts_.Find(context_id);
  // Only a completed acceptor holds a client principal; an initiator context names no client.
  if (context == nullptr || !context->complete ||
      context->role() != SecurityContext::Role::kAcceptor) {
    __SysMessage(kLogWarn, kLogModule,
                 "GSSAPI_ConvertToUserContext: context %s is not a completed client context",
                 context_id.c_str());
    return Refuse(reply, kInvalidHandle, kInvalidHandleText);
  }
  platform::TokenHandle token;
  const uint32_t error =
      TokenOfAccount(platform::AccountsService(), AccountNameOf(*context), &token);
  // A lookup error and a missing token both reach the client as 1332; only the log keeps the real
  // code.
  if (error != 0 || !token) {
    __SysMessage(kLogWarn, kLogModule,
                 "GSSAPI_ConvertToUserContext: principal %s maps to no account (error %u)",
                 context->principal.c_str(), error);
    return Refuse(reply, kNoneMapped, kNoneMappedText);
  }
  // The handle is fresh and random; a full table forgets its oldest handle.
  reply.add("userCtx", users_.Add(std::move(token)));
  return true;
}

bool WinAuthWorker::GetUserInfo(const PropertyBag& request, PropertyBag& reply) {
  const platform::TokenHandle token = users_.Find(request.get("UserCtx"));
  if (!token) {
    __SysMessage(kLogWarn, kLogModule, "getUserInfo: unknown user context");
    return Refuse(reply, kInvalidHandle, kInvalidHandleText);
  }
  reply.add("userSID", token->user_sid);
  PropertyBag groups;
  // Each group SID becomes a repeated groupSid entry of one nested bag.
  for (const platform::TokenGroup& group : token->groups) groups.add("groupSid", group.sid);
  reply.addBag("groups", groups);
  return true;
}

bool WinAuthWorker::ReleaseUserContext(const PropertyBag& request, PropertyBag& reply) {
  if (users_.Release(request.get("UserCtx"))) return true;
  __SysMessage(kLogWarn, kLogModule, "releaseUserCtx: unknown user context");
  return Refuse(reply, kInvalidHandle, kInvalidHandleText);
}

// The plain text never reaches the log; its buffer is wiped before it is released.
bool WinAuthWorker::Decrypt(const PropertyBag& request, PropertyBag& reply) {
  const std::string context_id = request.get("ContextId");
  SecurityContext* context = contexts_.Find(context_id);
  // Any completed context, acceptor or initiator, may unwrap.
  if (context == nullptr || !context->complete) {
    __SysMessage(kLogWarn, kLogModule, "GSSAPI_Decrypt: context %s is not complete",
                 context_id.c_str());
    return Refuse(reply, kInvalidHandle, kInvalidHandleText);
  }
  InputToken input(request.get("Message"));
  gss_buffer_desc input_buffer = input.buffer();
  gss_buffer_desc clear = GSS_C_EMPTY_BUFFER;
  OM_uint32 minor = 0;
  const OM_uint32 major =
      gss_unwrap(&minor, context->get(), &input_buffer, &clear, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    LogGssFailure("GSSAPI_Decrypt", "gss_unwrap", context_id, major, minor, context->mechanism);
    return RefuseLogon(reply);
  }
  // Filled before the wipe, since the wipe and release end the buffer's contents.
  reply.add("Message", std::string_view(static_cast<const char*>(clear.value), clear.length));
  // explicit_bzero is not optimized away, unlike a memset on a buffer about to be freed.
  if (clear.length != 0) explicit_bzero(clear.value, clear.length);
  OM_uint32 ignored = 0;
  gss_release_buffer(&ignored, &clear);
  return true;
}

// Closing a context the worker does not hold is not an error.
bool WinAuthWorker::CloseSecurityContext(const PropertyBag& request, PropertyBag& /*reply*/) {
  // The result of Close is ignored, so the reply is the same whether or not the id was held.
  contexts_.Close(request.get("ContextId"));
  return true;
}

}  // namespace winauth

/*
 * Builds the answer to "get-configuration". The agent's session list is fetched first. Only when
 * that succeeds is a client session row allocated, and only with a row is "<result>ok</result>"
 * written, followed by the configuration for that row. The helpers first record on the row what
 * the client announced (features and authentication types), and from those records and the GSSAPI
 * settings decide which principal, screen and capabilities go out. The `configuration` element is
 * always closed, so a failure leaves just the error element inside it.
 */
#include "xmlapi/auth/get_configuration.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/agent/broker_guid.h"
#include "xmlapi/auth/auth_screens.h"
#include "xmlapi/auth/client_configuration.h"
#include "xmlapi/auth/disclaimer.h"
#include "xmlapi/auth/gssapi_settings.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/cloud/entra_auth.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

// Authentication type names as the client announces them; they are compared without regard to
// case.
constexpr const char* kGssapiV2AuthType = "gssapi-v2";
constexpr const char* kCloudAuthType = "entramivo";

// Checks the lengths first, so a prefix such as "ntlm" does not match "ntlmx".
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// What the client announced in "have-authentication-types" that this machine takes up.
struct ClientAuthTypes {
  bool gssapi_v2 = false;
  bool cloud = false;
};

// True when the agent listed its sessions; otherwise appends the error element.
bool AgentListed(int sent, const CORE::PropertyBag& reply, CORE::corestring& response) {
  // A reply without ERROR-CODE counts as a failure, and the code is quoted in the message, e.g.
  // "Desktop is unavailable: AGENT_ERR_FAILURE".
  const CORE::corestring code = reply.get("ERROR-CODE", "AGENT_ERR_FAILURE");
  if (sent == CORE::kRespHandled && code == "AGENT_ERR_OK") return true;
  appendErrorElement(response, "BROKER_DISABLED", "Desktop is unavailable: " + code, "");
  return false;
}

// Takes a session row; its cookie goes out only when a row was free.
int AllocateClientSession(RequestContext& context) {
  CORE::corestring cookie;
  const int session_id = SessionAllocate(&cookie, context.client_address);
  // A negative id means no row was free; the cookie is then not handed to the context.
  if (session_id < 0) {
    appendErrorElement(context.response, "BROKER_DISABLED", "Failed to allocate session", "");
    return -1;
  }
  context.new_session_cookie = cookie;
  return session_id;
}

void RecordClientFeatures(const CORE::PropertyBag& request, int session_id) {
  // Only the two known feature names are recorded, under their own spelling whatever case the
  // client used; other features are ignored. The loop ends when getNext returns cursor 0.
  const CORE::PropertyBag features = request.getBag("supported-features");
  CORE::corestring feature;
  for (size_t cursor = features.getNext("feature", feature, 0); cursor != 0;
       cursor = features.getNext("feature", feature, cursor)) {
    for (const char* known : {"lastUserActivity", "reauthentication"}) {
      if (SameText(feature, known)) SessionAddClientFeature(session_id, known);
    }
  }
}

ClientAuthTypes RecordAuthTypes(const CORE::PropertyBag& request, int session_id,
                                const GssapiSettings& gssapi) {
  ClientAuthTypes types;
  const CORE::PropertyBag announced = request.getBag("have-authentication-types");
  CORE::corestring name;
  for (size_t cursor = announced.getNext("name", name, 0); cursor != 0;
       cursor = announced.getNext("name", name, cursor)) {
    // "gssapi-v2" is taken up only when this machine has gssapi.v2 on. The cloud type is recorded
    // whatever the cloud switches say; those are checked later in AppendCloudCapability.
    if (gssapi.gssapiV2 && SameText(name, kGssapiV2AuthType)) {
      types.gssapi_v2 = true;
      SessionAddAuthType(session_id, kGssapiV2AuthType);
    } else if (SameText(name, kCloudAuthType)) {
      types.cloud = true;
      SessionAddAuthType(session_id, kCloudAuthType);
    }
  }
  return types;
}

// The version-1 GSSAPI principal, unless the client takes the version-2 exchange instead.
void AppendServicePrincipal(const GssapiSettings& gssapi, const ClientAuthTypes& types,
                            CORE::corestring& response) {
  if (!gssapi.gssapiV1) return;
  // Example: with gssapi.v1 on and "gssapi-v2" announced, no principal is sent, because the client
  // will get gssapi-capa instead.
  if (types.gssapi_v2) {
    __SysMessage(kLogTrace, kModule, "Client support gssapi.V2, don't offer gssapi.v1");
    return;
  }
  response += "<broker-service-principal><type>kerberos</type><name>";
  response += gssapi.servicePrincipalName.xmlPrepare();
  response += "</name></broker-service-principal>";
}

// Appends the disclaimer screen body when one is to be shown; false otherwise.
bool AppendDisclaimerScreen(CORE::corestring& response) {
  const CORE::corestring text = getDisclaimerText();
  if (text.empty()) return false;
  response += "<name>disclaimer</name><params><param><name>text</name><values><value>";
  response += text.xmlPrepare();
  response += "</value></values></param></params>";
  return true;
}

void AppendCloudCapability(const ClientAuthTypes& types, int session_id,
                           CORE::corestring& response) {
  if (!types.cloud) return;
  if (!IsEntraAuthEnabled(kCloudAllConditions, false)) {
    __SysMessage(kLogDebug, kModule,
                 "[EntraAuth] Client supports Entra, but agent MIVO/Entra feature is disabled.");
    return;
  }
  // The nonce is stored on the row before the request is built; when building fails, no capability
  // element is sent.
  const CORE::corestring correlation_id = CORE::corestring::newGuid();
  SessionSetCloudSignInNonce(session_id, correlation_id);
  CORE::corestring auth_data;
  if (BuildEntraAuthRequest(kXmlApiRequestId, "", correlation_id, &auth_data) != kEntraOk) return;
  // The signed request is base64url text and dots: nothing in it needs escaping.
  response += "<entramivo-capa><auth-data>" + auth_data + "</auth-data></entramivo-capa>";
}

void AppendGssapiCapability(const GssapiSettings& gssapi, const ClientAuthTypes& types,
                            int session_id, CORE::corestring& response) {
  // Needs all three: version 2 on here, version 2 announced by the client, and Kerberos or NTLM
  // enabled. Kerberos is listed only with a known principal name; NTLM is listed without one.
  if (!gssapi.gssapiV2 || !types.gssapi_v2 || !(gssapi.kerberos || gssapi.ntlm)) return;
  response += "<gssapi-capa><service-principal-name>";
  response += gssapi.servicePrincipalName.xmlPrepare();
  response += "</service-principal-name><protocols>";
  if (gssapi.kerberos && !gssapi.servicePrincipalName.empty()) {
    response += "<protocol>kerberos</protocol>";
  }
  if (gssapi.ntlm) response += "<protocol>ntlm</protocol>";
  response += "</protocols>";
  if (gssapi.channelBinding) {
    // A fresh GUID per session row; the gssapi screen later sends it to the worker as "cbt-string"
    // on the client's first version-2 leg.
    const CORE::corestring token = CORE::corestring::newGuid();
    SessionSetChannelBindingToken(session_id, token);
    response += "<cbt>" + token + "</cbt>";
  }
  if (gssapi.maySuppressSsoCredentials) response += "<may-suppress-creds>true</may-suppress-creds>";
  response += "</gssapi-capa>";
}

// Everything after "<result>ok</result>" for the new session `session_id`.
void AppendConfiguration(RequestContext& context, const CORE::PropertyBag& agent_sessions,
                         int session_id) {
  CORE::corestring& response = context.response;
  // Features and authentication types are recorded before anything is appended, so later handlers
  // can read them from the row.
  RecordClientFeatures(context.request, session_id);
  response += "<broker-guid>" + ReadOrCreateBrokerGuid().xmlPrepare() + "</broker-guid>";
  response += buildClientConfiguration();

  const GssapiSettings gssapi = getGssapiSettings();
  const ClientAuthTypes types = RecordAuthTypes(context.request, session_id, gssapi);
  AppendServicePrincipal(gssapi, types, response);

  response += "<authentication><screen>";
  // With a disclaimer, the credentials screen comes later from the disclaimer branch, which offers
  // no cloud or GSSAPI capabilities.
  if (AppendDisclaimerScreen(response)) {
    // Capabilities wait until the disclaimer is accepted and the next screen is offered.
    response += "</screen></authentication>";
    return;
  }
  // Any non-zero x509_cert_auth offers the certificate screen; 0 offers the password screen with
  // the agent's sessions.
  if (Settings().x509_cert_auth != 0) {
    appendCertAuthScreen(response);
  } else {
    appendWindowsPasswordScreen(response, agent_sessions);
  }
  response += "</screen>";
  AppendCloudCapability(types, session_id, response);
  AppendGssapiCapability(gssapi, types, session_id, response);
  response += "</authentication>";
}

}  // namespace

void ProcessClientGetConfigurationRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing get-configuration");
  CORE::PropertyBag agent_sessions;
  const int sent = ListAgentSessionsForTrace(&agent_sessions);
  context.response += "<configuration>";
  // A row is allocated only after the agent has answered, so a failed listing consumes no row.
  if (AgentListed(sent, agent_sessions, context.response)) {
    const int session_id = AllocateClientSession(context);
    if (session_id >= 0) {
      context.response += "<result>ok</result>";
      AppendConfiguration(context, agent_sessions, session_id);
    }
  }
  context.response += "</configuration>";
}

}  // namespace xmlapi

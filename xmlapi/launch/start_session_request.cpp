/*
 * Builds the "StartSession" bag for a client session and sends it to the desktop manager.
 * BuildStartSessionRequest layers credentials, protocol, redirection policies, feature flags, the
 * session time limit and the client environment. SendStartSession logs the redacted bags around
 * the send. It wipes the credentials right after the send, so a request bag is not kept or resent
 * with its secrets. The redirection settings are read fresh on every call.
 */
#include "xmlapi/launch/start_session_request.h"

#include <strings.h>

#include <cstdint>

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/launch/client_environment.h"
#include "xmlapi/launch/pcoip_external_settings.h"
#include "xmlapi/launch/start_session_credentials.h"
#include "xmlapi/protocol/redaction.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

CORE::PropertyBag ProtocolBag(const CORE::corestring& protocol) {
  CORE::PropertyBag bag;
  bag.add("NAME", protocol);
  return bag;
}

CORE::PropertyBag PoliciesBag() {
  CORE::PropertyBag bag;
  bag.addBool("ALLOWUSB", UsbRedirectionEnabled());
  bag.addBool("ALLOWMMR", MultimediaRedirectionEnabled());
  return bag;
}

// How long the client session still has, in milliseconds; absent for a session without a limit.
void AddSessionTtl(CORE::PropertyBag& bag, int session_id) {
  // The value is multiplied by 1000, so 90 gives a SESSIONTTL of 90000. Zero or a negative value
  // means no limit and adds nothing.
  int64_t remaining = SessionGetTimeRemaining(session_id);
  if (remaining > 0) bag.addInt64("SESSIONTTL", remaining * 1000);
}

// Bags are traced only when both XML tracing and trace-level logging are on.
bool TracingBags() { return TraceBrokerXml() && isLoggingAtLevel(kLogTrace); }

}  // namespace

bool UsbRedirectionEnabled() { return ReadXmlApiSetting("usbEnabled", "true").toBool(); }

bool MultimediaRedirectionEnabled() { return ReadXmlApiSetting("mmrEnabled", "false").toBool(); }

CORE::PropertyBag BuildStartSessionRequest(int session_id, const StartSessionOptions& options) {
  CORE::PropertyBag bag;
  AddStartSessionCredentials(bag, session_id);
  bag.addBag("PROTOCOL", ProtocolBag(options.protocol));
  bag.addBag("POLICIES", PoliciesBag());
  // When the flag is false, the key is left out rather than sent as false.
  if (options.send_error_code) bag.addBool("SENDERRORCODE", true);
  bag.addBool("COLLABORATIONENABLED", Settings().allow_collaboration);
  bag.addBool("HTMLACCESSENABLED", Settings().web_client_installed);
  AddSessionTtl(bag, session_id);

  // The environment is copied, so the caller's `options` is not changed by the update below.
  CORE::PropertyBag environment = options.environment;
  UpdateClientEnvInfoBag(environment, session_id, options.application, options.launch_id);
  // The comparison ignores case, so "pcoip" also gets the external settings.
  if (strcasecmp(options.protocol.c_str(), "PCOIP") == 0) {
    // POLICIES was added above, so the pointer is non-null. The settings go into the bag's own
    // nested POLICIES, not into the temporary built by PoliciesBag.
    AddPcoipExternalSettings(options.host, *bag.getBagPtr("POLICIES"));
  }
  bag.addBag("CLIENTINFO", environment);
  return bag;
}

int SendStartSession(CORE::PropertyBag& request, CORE::PropertyBag* reply,
                     StartSessionTrace trace) {
  const bool reconnect = trace == StartSessionTrace::kReconnect;
  if (TracingBags()) {
    __SysMessage(kLogTrace, kModule,
                 reconnect ? "StartSession request bag: %s" : "StartSession request bag:\n%s",
                 FlattenBagRedacted(request).c_str());
  }
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "StartSession", request, *reply);
  // The credentials are wiped whatever SendMsg returned, and before the reply is logged.
  WipeStartSessionCredentials(request);
  // For a reconnect, the reply is logged with trace level alone, even without XML tracing.
  if (reconnect ? isLoggingAtLevel(kLogTrace) : TracingBags()) {
    __SysMessage(kLogTrace, kModule,
                 reconnect ? "StartSession response bag: %s" : "StartSession response bag:\n%s",
                 FlattenBagRedacted(*reply).c_str());
  }
  return result;
}

}  // namespace xmlapi

/*
 * Builds and sends the "StartShadowSession" bag, with which a client session's user joins another
 * user's remote session. It reuses the StartSession credential block and the redirection settings.
 * Unlike StartSession, it adds SESSIONGUID and sets no time limit, client info or PCOIP settings.
 * The send logs redacted bags only with XML tracing at trace level, and wipes the credentials
 * right after the message returns.
 */
#include "xmlapi/launch/start_shadow_session.h"

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/start_session_credentials.h"
#include "xmlapi/launch/start_session_request.h"
#include "xmlapi/protocol/redaction.h"

namespace xmlapi {
namespace {

using CORE::PropertyBag;

bool TracingBags() { return TraceBrokerXml() && isLoggingAtLevel(kLogTrace); }

}  // namespace

PropertyBag BuildStartShadowSessionRequest(int session_id, const CORE::corestring& protocol,
                                           const CORE::corestring& session_guid) {
  PropertyBag bag;
  AddStartSessionCredentials(bag, session_id);
  PropertyBag protocol_bag;
  protocol_bag.add("NAME", protocol);
  bag.addBag("PROTOCOL", protocol_bag);
  // SESSIONGUID is added before POLICIES, keeping the documented key order.
  bag.add("SESSIONGUID", session_guid);
  PropertyBag policies;
  policies.addBool("ALLOWUSB", UsbRedirectionEnabled());
  policies.addBool("ALLOWMMR", MultimediaRedirectionEnabled());
  bag.addBag("POLICIES", policies);
  return bag;
}

int SendStartShadowSession(PropertyBag& request, PropertyBag* reply) {
  if (TracingBags()) {
    __SysMessage(kLogTrace, kModule, "StartShadowSession request bag:\n%s",
                 FlattenBagRedacted(request).c_str());
  }
  int result =
      CORE::MessageHandler::SendMsg(kDesktopManager, "StartShadowSession", request, *reply);
  // The credentials are wiped regardless of the result, so a failed send leaves no clear secret in
  // `request` either.
  WipeStartSessionCredentials(request);
  if (TracingBags()) {
    __SysMessage(kLogTrace, kModule, "StartShadowSession response bag:\n%s",
                 FlattenBagRedacted(*reply).c_str());
  }
  return result;
}

}  // namespace xmlapi

/*
 * Answers an icon request by checking, in order, that the cookie's session is signed in, that the
 * name maps to an icon hash, and that the hash was listed to that session. Only then is the
 * desktop manager asked for the icon over the message bus. Each failed check returns its status at
 * once, so the agent is only messaged for an entitled request.
 */
#include "xmlapi/http/icon_resources.h"

#include <string>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

// The agent's icon, as Base64 PNG; false when the agent did not answer or reported an error.
bool FetchIconData(const std::string& icon_hash, CORE::corestring* icon_data) {
  CORE::PropertyBag icon;
  icon.add("ICONHASH", icon_hash);
  CORE::PropertyBag request;
  request.addBag("ICON", icon);
  // The bag is flattened with redaction only when trace logging is on, so other levels skip that
  // work.
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "GetIcons request bag:%s",
                 FlattenBagRedacted(request).c_str());
  }
  CORE::PropertyBag reply;
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "GetIcons", request, reply);
  // An agent that did not handle the message sent no icon either: not a success.
  if (result != CORE::kRespHandled || reply.getError() != 0) return false;
  *icon_data = reply.getBag("ICON").get("ICONDATA");
  return true;
}

}  // namespace

int ProcessResourceRequest(std::string_view resource_name, const CORE::corestring& session_cookie,
                           std::string_view /*host*/, CORE::corestring* response_text) {
  int session_id = SessionGetID(session_cookie);
  // A negative id means no session matches the cookie.
  if (session_id < 0 || !SessionIsAuthenticated(session_id)) return kHttpForbidden;
  std::string name(resource_name);
  __SysMessage(kLogDebug, kModule, "Getting resourceName %s", name.c_str());
  std::string icon_hash = FindIconHashOfResource(resource_name);
  if (icon_hash.empty()) {
    __SysMessage(kLogTrace, kModule, "Resource %s not found", name.c_str());
    return kHttpNotFound;
  }
  __SysMessage(kLogDebug, kModule, "iconHash is: %s", icon_hash.c_str());
  // A known name whose icon was never listed to this session gets the same 404 as an unknown name.
  if (!SessionHasIconHash(session_id, icon_hash)) {
    __SysMessage(kLogTrace, kModule, "User with sessionId=%d is not entitled to Resource %s",
                 session_id, name.c_str());
    return kHttpNotFound;
  }
  // *response_text is written only when the agent answered without error. An agent failure is
  // logged as a warning but still returns 404.
  if (!FetchIconData(icon_hash, response_text)) {
    __SysMessage(kLogWarn, kModule, "Resource %s not found", name.c_str());
    return kHttpNotFound;
  }
  return kHttpOk;
}

}  // namespace xmlapi

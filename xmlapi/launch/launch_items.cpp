/*
 * Builds the "get-launch-items" reply by appending XML to `context.response`. GetLaunchItems first
 * gathers the collaboration offers for the caller's SID, then asks the agent for its session list
 * once. It passes that single reply to the desktop, application, application-session and shadow
 * builders, so every section is built from the same snapshot. Each section is written only when
 * the request carries its key, and the reply ends with an "ok" result.
 */
#include "xmlapi/launch/launch_items.h"

#include <vector>

#include "tellbus/log.h"
#include "xmlapi/agent/agent_sessions.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/launch/application_list.h"
#include "xmlapi/launch/application_sessions.h"
#include "xmlapi/launch/desktop_list.h"
#include "xmlapi/launch/shadow_sessions.h"
#include "xmlapi/sessions/session_collaborators.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// The collaboration offers open to the user, when the client asks for them and collaboration
// is allowed on this machine.
struct ShadowRequest {
  // Kept apart from `entries` so a request that asked for offers, and has none, still gets an
  // empty `shadow-sessions` element.
  bool requested = false;
  std::vector<ShadowEntry> entries;
};

// Both the collaboration setting and the request key must hold. Otherwise `requested` stays false
// and `entries` stays empty, so no shadow element is written and the desktop builder is told no
// offers exist.
ShadowRequest CollectShadowEntries(const PropertyBag& request, const corestring& user_sid) {
  ShadowRequest shadow;
  if (Settings().allow_collaboration && request.contains("shadow-sessions")) {
    shadow.requested = true;
    shadow.entries = SessionListShadowEntries(user_sid);
  }
  return shadow;
}

PropertyBag ListSessionsForLaunchItems() {
  PropertyBag reply = ListAgentSessions(PropertyBag());
  // The bag is flattened and redacted only when trace logging is on, so the cost is skipped
  // otherwise.
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "ListSessions response bag: %s",
                 FlattenBagRedacted(reply).c_str());
  }
  return reply;
}

void AppendApplications(const RequestContext& context, const PropertyBag& reply) {
  PropertyBag applications = context.request.getBag("applications");
  // An empty `applications` bag in the request means no `applications` element at all.
  if (applications.empty()) return;
  context.response += "<applications>";
  // With applications disabled, the element is still written, but empty.
  if (Settings().apps_enabled) {
    BuildApplicationList(applications, context.response, context.session_id, reply);
  }
  context.response += "</applications>";
}

void AppendApplicationSessions(const RequestContext& context, const PropertyBag& reply) {
  // The section is triggered by the presence of "application-sessions", yet the builder is handed
  // the request's `applications` bag.
  if (!context.request.contains("application-sessions")) return;
  context.response += "<application-sessions>";
  if (Settings().apps_enabled) {
    BuildApplicationSessionList(context.request.getBag("applications"), context.response,
                                context.session_id, reply);
  }
  context.response += "</application-sessions>";
}

void AppendShadowSessions(const RequestContext& context, const ShadowRequest& shadow,
                          const PropertyBag& reply) {
  if (!shadow.requested) return;
  __SysMessage(kLogTrace, kModule,
               "User requested shadow session info and there are %u shadow session(s) available.",
               static_cast<unsigned>(shadow.entries.size()));
  context.response += "<shadow-sessions>";
  ProcessShadowSessionsRequest(context.request.getBag("shadow-sessions"), context.response,
                               context.session_id, reply, shadow.entries);
  context.response += "</shadow-sessions>";
}

}  // namespace

void GetLaunchItems(RequestContext& context) {
  // Collected before any output. A non-empty `entries` becomes the last argument of
  // BuildDesktopList.
  ShadowRequest shadow = CollectShadowEntries(context.request, SessionGetSid(context.session_id));
  __SysMessage(kLogInfo, kModule, "Processing get-launch-items");
  PropertyBag reply = ListSessionsForLaunchItems();

  context.response += "<launch-items>";
  PropertyBag desktops = context.request.getBag("desktops");
  if (!desktops.empty()) {
    BuildDesktopList(desktops, context.response, context.session_id, false, reply,
                     !shadow.entries.empty());
  }
  AppendApplications(context, reply);
  AppendApplicationSessions(context, reply);
  AppendShadowSessions(context, shadow, reply);
  // The result is "ok" on every path through this function.
  context.response += "<result>ok</result></launch-items>";
}

}  // namespace xmlapi

/*
 * Handles kill-session and disconnect-session for one client session. Each handler reads
 * "session-id" and looks up the client session's SID. It refuses with MISSING_CONTENT when no id
 * was given, then checks with IsUserSession that the session belongs to that user. It builds a bag
 * of the user's DN and the session number, and sends the order to the desktop manager only for an
 * owned session. The answer is ok only when the agent reports the order handled; every other path
 * answers an error element.
 */
#include "xmlapi/control/session_orders.h"

#include <string>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_sessions.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/agent/user_dn.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// Returned by getInt when "session-id" is absent, so a request whose session-id reads as -1 gets
// the same answer as one with none.
constexpr int kNoSessionNumber = -1;

// The remote session the client names, as the desktop list reported it in `session-id`.
int RequestedSessionNumber(const PropertyBag& request) {
  return request.getInt("session-id", kNoSessionNumber);
}

// "<element>" + the MISSING_CONTENT error + "</element>".
corestring MissingSessionElement(const std::string& element) {
  corestring text = "<" + element + ">";
  appendErrorElement(text, "MISSING_CONTENT", "Session ID is required", "");
  text += "</" + element + ">";
  return text;
}

// The agent is told which session by these two entries: USERDN from the client session's SID,
// SESSIONID from the request.
PropertyBag OrderBag(const corestring& user_sid, int session_number) {
  PropertyBag bag;
  bag.add("USERDN", MakeUserDn(user_sid));
  bag.addInt("SESSIONID", session_number);
  return bag;
}

void TraceBag(const char* format, const PropertyBag& bag) {
  // Checked first, so the bag is only flattened and redacted when trace logging is on.
  if (!isLoggingAtLevel(kLogTrace)) return;
  __SysMessage(kLogTrace, kModule, format, FlattenBagRedacted(bag).c_str());
}

// Sends `message` for the user's session and answers whether the agent handled it without error.
bool SendOrder(const char* message, const PropertyBag& bag, PropertyBag* reply) {
  // Every response other than kRespHandled counts as failure. `reply` is left as the agent filled
  // it, so the caller can read it.
  return CORE::MessageHandler::SendMsg(kDesktopManager, message, bag, *reply) == CORE::kRespHandled;
}

}  // namespace

void ProcessClientKillSessionRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing kill-session");
  int session_number = RequestedSessionNumber(context.request);
  // The SID is fetched before the missing-id check because both the ownership test and the order
  // bag need it.
  corestring user_sid = SessionGetSid(context.session_id);
  if (session_number == kNoSessionNumber) {
    context.response += MissingSessionElement("kill-session");
    return;
  }
  // Ownership comes from the agent's session list, before any order: a session of another user is
  // never sent LogoutSession.
  bool owned = IsUserSession(user_sid, session_number);
  // The bag is built and traced even for a session that is not owned, so the trace shows what
  // would have been sent.
  PropertyBag request = OrderBag(user_sid, session_number);
  TraceBag("LogoutSession request bag:\n%s\n", request);
  PropertyBag reply;
  // Only a handled order closes the element and returns here. Both failure paths open
  // `<kill-session>` and fall through to the shared error below.
  if (owned) {
    bool handled = SendOrder("LogoutSession", request, &reply);
    context.response += "<kill-session>";
    if (handled) {
      context.response += "<result>ok</result></kill-session>";
      return;
    }
  } else {
    __SysMessage(kLogWarn, kModule,
                 "Assuming LogoutSession failure as session ID is not for this user");
    context.response += "<kill-session>";
  }
  // SESSIONLOCKED is read from the agent's reply. When no order was sent the reply is empty, so
  // the message is always "Failed to kill session".
  const char* message =
      reply.getBool("SESSIONLOCKED", false) ? "Session locked" : "Failed to kill session";
  appendErrorElement(context.response, "KILL_SESSION_ERROR", message, "");
  context.response += "</kill-session>";
}

void ProcessClientDisconnectSessionRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing disconnect-session");
  int session_number = RequestedSessionNumber(context.request);
  corestring user_sid = SessionGetSid(context.session_id);
  if (session_number == kNoSessionNumber) {
    context.response += MissingSessionElement("disconnect-session");
    return;
  }
  bool owned = IsUserSession(user_sid, session_number);
  PropertyBag request = OrderBag(user_sid, session_number);
  TraceBag("disconnectSession request bag:\n%s\n", request);
  PropertyBag reply;
  // Starts false, so a session that is not owned is answered with the error without contacting the
  // agent.
  bool done = false;
  if (owned) {
    done = SendOrder("DisconnectSession", request, &reply);
  } else {
    __SysMessage(kLogWarn, kModule,
                 "Assuming disconnectSession failure as session ID is not for this user");
  }
  // Traced on every path; when no order was sent, this shows an empty bag.
  TraceBag("disconnectSession response bag:\n%s\n", reply);
  context.response += "<disconnect-session>";
  if (done) {
    context.response += "<result>ok</result>";
  } else {
    appendErrorElement(context.response, "DISCONNECT_SESSION_ERROR", "Failed to disconnect session",
                       "");
  }
  context.response += "</disconnect-session>";
}

}  // namespace xmlapi

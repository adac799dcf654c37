/*
 * Answers the disclaimer screen. A refusal ends the sign-in with a failure; an acceptance asks the
 * agent for its sessions and, when it answers, offers the first credentials screen as a "partial"
 * result. Every path answers the request itself.
 */
#include "xmlapi/auth/disclaimer_branch.h"

#include <strings.h>

#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/auth/auth_screens.h"
#include "xmlapi/framework/process_settings.h"

namespace xmlapi {
namespace {

// Case-insensitive, so "TRUE" also accepts; any other value refuses.
bool Accepted(const CORE::PropertyBag& params) {
  return strcasecmp(params.get("accept").c_str(), "true") == 0;
}

void appendFirstCredentialsScreen(CORE::corestring& response,
                                  const CORE::PropertyBag& list_sessions_reply) {
  response += "<result>partial</result><authentication><screen>";
  if (Settings().x509_cert_auth != 0) {
    appendCertAuthScreen(response);
  } else {
    appendWindowsPasswordScreen(response, list_sessions_reply);
  }
  response += "</screen></authentication>";
}

}  // namespace

BranchEnd ProcessDisclaimerScreen(SignInAttempt& attempt) {
  if (!Accepted(attempt.params)) {
    appendAuthenticationFailed(attempt.response, "Disclaimer rejected");
    return BranchEnd::kAnswered;
  }
  CORE::PropertyBag reply;
  // The sessions are fetched only after acceptance. A failed send, or an ERROR-CODE other than
  // AGENT_ERR_OK (a missing code reads as AGENT_ERR_FAILURE), gives "Internal error" instead of a
  // screen.
  int result = ListAgentSessionsForTrace(&reply);
  if (result != CORE::kRespHandled ||
      reply.get("ERROR-CODE", "AGENT_ERR_FAILURE") != "AGENT_ERR_OK") {
    appendAuthenticationFailed(attempt.response, "Internal error");
    return BranchEnd::kAnswered;
  }
  appendFirstCredentialsScreen(attempt.response, reply);
  return BranchEnd::kAnswered;
}

}  // namespace xmlapi

#include "xmlapi/auth/submit_authentication.h"

#include <strings.h>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/auth/authentication_endings.h"
#include "xmlapi/auth/authentication_outcome.h"
#include "xmlapi/auth/cert_auth_branch.h"
#include "xmlapi/auth/cloud_branch.h"
#include "xmlapi/auth/credential_field.h"
#include "xmlapi/auth/disclaimer_branch.h"
#include "xmlapi/auth/gssapi_branch.h"
#include "xmlapi/auth/params_xml.h"
#include "xmlapi/auth/password_branch.h"
#include "xmlapi/auth/password_change_branch.h"
#include "xmlapi/auth/sign_in_branch.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protocol/redaction.h"
#include "xmlapi/sessions/session_ownership.h"

namespace xmlapi {
namespace {

struct ScreenRow {
  const char* name;  // matched without regard to case
  SignInBranch branch;
};

// The screens this service signs users in with. Any other name is a failed attempt.
constexpr ScreenRow kScreens[] = {
    {"disclaimer", ProcessDisclaimerScreen},
    {"cert-auth", ProcessCertAuthScreen},
    {"gssapi", ProcessGssapiScreen},
    {"windows-password-expired", ProcessExpiredPasswordScreen},
    {"windows-password", ProcessWindowsPasswordScreen},
    {"entramivo", ProcessCloudSignInScreen},
};

const ScreenRow* FindScreen(const CORE::corestring& name) {
  for (const ScreenRow& row : kScreens) {
    if (strcasecmp(name.c_str(), row.name) == 0) return &row;
  }
  return nullptr;
}

// A row that was freed (failed sign-ins, cancel, logout, idleness) keeps its cookie and is still
// found by it, but it can no longer be signed in: the client must start over with
// "get-configuration". Nor can a row that has passed to another client since the request was
// bound to it.
bool HasLiveSession(const RequestContext& context) {
  return SessionIsOwnedBy(context.session_id, context.session_cookie);
}

// Runs the screen's branch and, unless it answered itself, the ending its outcome calls for.
void RunScreen(RequestContext& context, const CORE::corestring& name,
               const CORE::PropertyBag& params) {
  AuthenticationOutcome outcome;
  SignInAttempt attempt{
      context.session_id,     context.session_cookie,    params, context.response, outcome,
      &context.redirect_path, context.client_certificate};
  const ScreenRow* screen = FindScreen(name);
  if (screen != nullptr && screen->branch(attempt) == BranchEnd::kAnswered) return;
  if (outcome.authenticated) {
    appendSuccessEnding(attempt, screen->name);
  } else {
    appendFailureEnding(attempt, screen != nullptr ? screen->name : "");
  }
}

void SubmitScreen(RequestContext& context) {
  if (!HasLiveSession(context)) {
    appendNoSessionAllocated(context.response);
    return;
  }
  CORE::PropertyBag screen = context.request.getBag("screen");
  logRedactedBag("do-submit-authentication bag:", screen);
  CORE::corestring name = screen.get("name");
  __SysMessage(kLogDebug, kModule, "Authentication type is %s", name.c_str());
  CORE::PropertyBag params;
  WipeSecretEntriesOnExit wipe_params(params);
  paramsXmlToBag(screen.getBag("params"), params);
  // The typed secrets now live in `params` alone; the parsed document need not keep them.
  WipeSecretEntries(screen);
  logRedactedBag("do-submit-authentication params:", params);
  RunScreen(context, name, params);
}

}  // namespace

void ProcessClientDoSubmitAuthenticationRequest(RequestContext& context) {
  // On every path, refusals included, the typed passwords and PINs of the request are wiped.
  WipeSecretEntriesOnExit wipe_request(context.request);
  __SysMessage(kLogInfo, kModule, "Processing do-submit-authentication");
  context.response += "<submit-authentication>";
  SubmitScreen(context);
  context.response += "</submit-authentication>";
}

}  // namespace xmlapi

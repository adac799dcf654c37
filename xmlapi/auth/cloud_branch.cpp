#include "xmlapi/auth/cloud_branch.h"

#include "tellbus/log.h"
#include "xmlapi/auth/credential_field.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

BranchEnd ProcessCloudSignInScreen(SignInAttempt& attempt) {
  if (!IsEntraAuthEnabled(kCloudAllConditions, false)) return BranchEnd::kDecided;
  AuthenticationOutcome& outcome = attempt.outcome;
  outcome.secret = ReadCredentialParam(attempt.params, "password");
  if (outcome.secret.empty()) return BranchEnd::kDecided;
  // This agent cannot verify a cloud sign-in reply or log a user on with its assertion, so an
  // enabled cloud sign-in still ends as a failed attempt.
  __SysMessage(kLogError, kModule,
               "ProcessClientDoSubmitAuthenticationRequest(): [EntraAuth] Cloud sign-in replies "
               "cannot be verified by this agent");
  outcome.secret.clearAndWipe();
  return BranchEnd::kDecided;
}

}  // namespace xmlapi

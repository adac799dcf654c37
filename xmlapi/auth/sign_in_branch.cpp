/*
 * Shared refusal answers for the sign-in screens, all carried as the AUTHENTICATION_FAILED error
 * element.
 */
#include "xmlapi/auth/sign_in_branch.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/protocol/error_element.h"

namespace xmlapi {

void appendAuthenticationFailed(CORE::corestring& response, std::string_view user_message) {
  appendErrorElement(response, "AUTHENTICATION_FAILED", "Authentication failed", user_message);
}

void appendNoSessionAllocated(CORE::corestring& response) {
  __SysMessage(kLogWarn, kModule, "No session allocated");
  appendAuthenticationFailed(response, "No session allocated");
}

bool RefuseUnlessPasswordsAllowed(CORE::corestring& response) {
  // Only the value 2 refuses; any other setting leaves password screens allowed and returns false
  // with nothing written.
  if (Settings().x509_cert_auth != 2) return false;
  appendAuthenticationFailed(response, "Smart Card authentication is required.");
  return true;
}

}  // namespace xmlapi

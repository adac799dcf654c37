/*
 * Turns the client's cloud sign-in reply into the nested ENTRAAUTH bag of a session start request.
 * The assertion is wiped from local copies once it has been added.
 */
#include "xmlapi/cloud/entra_session_start.h"

#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/cloud/entra_auth.h"

namespace xmlapi {

bool AddEntraAuthToSessionStart(CORE::PropertyBag& bag, const CORE::corestring& correlation_id,
                                const CORE::corestring& reply_text) {
  if (reply_text.empty()) return false;
  CORE::corestring assertion;
  if (ParseEntraAuthReply(reply_text, &assertion) != kEntraOk) return false;
  CORE::PropertyBag entra;
  if (!assertion.empty()) entra.add("RDPASSERTION", assertion);
  assertion.clearAndWipe();
  entra.add("RESOURCEURI", BuildResourceUri(true));
  // Asks about all four conditions, remembered ones included, so the plug-in's own setting counts
  // here.
  entra.addBool("ENABLED", IsEntraAuthEnabled(kCloudAllConditions, false));
  if (!correlation_id.empty()) entra.add("CORRELATIONID", correlation_id);
  bag.addBag("ENTRAAUTH", entra);
  // The local bag's assertion is wiped before the bag is destroyed.
  entra.removeAndWipe("RDPASSERTION");
  return true;
}

}  // namespace xmlapi

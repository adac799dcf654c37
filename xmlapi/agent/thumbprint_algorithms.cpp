/*
 * Scans the named sub-bag's entries by index. Only entries typed as strings are compared, so a
 * non-string entry carrying the same text does not count.
 */
#include "xmlapi/agent/thumbprint_algorithms.h"

namespace xmlapi {

bool clientAcceptsSha256Thumbprint(const CORE::PropertyBag& request) {
  const CORE::PropertyBag* algorithms =
      request.getBagPtr("framework-channel-certificate-thumbprint-algorithms");
  if (algorithms == nullptr) return false;
  for (size_t i = 0; i < algorithms->size(); ++i) {
    if (algorithms->getType(i) == CORE::PropertyBag::Type::kString &&
        algorithms->get(i) == "SHA-256") {
      return true;
    }
  }
  return false;
}

}  // namespace xmlapi

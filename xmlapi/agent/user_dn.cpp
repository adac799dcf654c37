/*
 * Builds a user's directory name by placing the SID as the CN in front of a fixed
 * foreign-security-principals container path.
 */
#include "xmlapi/agent/user_dn.h"

namespace xmlapi {
namespace {

constexpr const char* kForeignPrincipals = "CN=ForeignSecurityPrincipals,DC=vdi,DC=dakmere,DC=int";

}  // namespace

CORE::corestring MakeUserDn(const CORE::corestring& sid) {
  return CORE::corestring().printf("CN=%s,%s", sid.c_str(), kForeignPrincipals);
}

}  // namespace xmlapi

#include "xmlapi/cloud/entra_session_start.h"

namespace xmlapi {

// The service cannot read a cloud sign-in reply yet: the parser of the signed reply comes with
// cloud sign-in itself. Until then no reply parses with success, so a session signed in that
// way is started without single-sign-on credentials.
bool AddEntraAuthToSessionStart(CORE::PropertyBag& /*bag*/,
                                const CORE::corestring& /*correlation_id*/,
                                const CORE::corestring& /*reply_text*/) {
  return false;
}

}  // namespace xmlapi

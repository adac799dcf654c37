/*
 * Turns GSSAPI status codes into readable text for the log.
 */
#include "gss_status.h"

namespace winauth {
namespace {

std::string DisplayStatus(OM_uint32 status, int type, gss_OID mechanism) {
  std::string text;
  OM_uint32 context = 0;
  // One code may yield several messages; the message context stays nonzero while more follow, and
  // the parts are joined with ", ".
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss_display_status(&minor, status, type, mechanism, &context, &message))) break;
    if (!text.empty()) text += ", ";
    text.append(static_cast<const char*>(message.value), message.length);
    gss_release_buffer(&minor, &message);
  } while (context != 0);
  return text;
}

}  // namespace

std::string GssStatusText(OM_uint32 major, OM_uint32 minor, gss_OID mechanism) {
  std::string text = DisplayStatus(major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  if (minor != 0) text += "; " + DisplayStatus(minor, GSS_C_MECH_CODE, mechanism);
  return text;
}

}  // namespace winauth

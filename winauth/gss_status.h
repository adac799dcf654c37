#pragma once

#include <gssapi/gssapi.h>

#include <string>

namespace winauth {

// "major text; minor text" of a GSSAPI failure, as the library words it (for the log).
std::string GssStatusText(OM_uint32 major, OM_uint32 minor, gss_OID mechanism);

}  // namespace winauth

/*
 * Converts between a flat property bag and the protocol's nested params XML, in both directions.
 */
#include "xmlapi/auth/params_xml.h"

#include <strings.h>

namespace xmlapi {
namespace {

bool SameName(const CORE::corestring& a, const CORE::corestring& b) {
  // Equal sizes are checked first, so the length-limited compare cannot take a prefix for a match.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

CORE::corestring bagToParamsXml(const CORE::PropertyBag& bag) {
  CORE::corestring xml("<params>");
  CORE::corestring open_name;  // the name of the param being written, "" when none is open
  // Example: entries (a,1), (A,2), (b,3) give a param "a" with values 1 and 2, then a param "b"
  // with 3; the first spelling of a run is the one written.
  for (size_t i = 0; i < bag.size(); ++i) {
    const CORE::corestring name = bag.getName(i);
    // A skipped empty name does not close the open param, so (a,1), ("",x), (a,2) still yields one
    // param "a" with values 1 and 2.
    if (name.empty()) continue;
    if (!open_name.empty() && !SameName(open_name, name)) {
      xml += "</values></param>";
      open_name.clear();
    }
    if (open_name.empty()) {
      xml += "<param><name>";
      xml += name.xmlPrepare();
      xml += "</name><values>";
      open_name = name;
    }
    xml += "<value>";
    xml += bag.get(i).xmlPrepare();
    xml += "</value>";
  }
  if (!open_name.empty()) xml += "</values></param>";
  xml += "</params>";
  return xml;
}

void paramsXmlToBag(const CORE::PropertyBag& params, CORE::PropertyBag& out) {
  CORE::PropertyBag param;
  for (size_t cursor = params.getNextBag("param", param, 0); cursor != 0;
       cursor = params.getNextBag("param", param, cursor)) {
    const CORE::corestring name = param.get("name");
    if (name.empty()) continue;
    const CORE::PropertyBag values = param.getBag("values");
    CORE::corestring value;
    for (size_t at = values.getNext("value", value, 0); at != 0;
         at = values.getNext("value", value, at)) {
      out.add(name, value);
      value.clearAndWipe();  // a value may be a password; `out` holds the one copy
    }
  }
}

}  // namespace xmlapi

#include "xmlapi/control/client_info.h"

#include <string>

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

using CORE::PropertyBag;

// A copy of the client's bag whose texts hold no line breaks, so that no value the client sent
// can start a log line of its own.
PropertyBag OnOneLine(const PropertyBag& bag) {
  PropertyBag copy;
  for (size_t i = 0; i < bag.size(); ++i) {
    if (bag.getType(i) == PropertyBag::Type::kBag) {
      copy.addBag(bag.getName(i), OnOneLine(bag.getBag(i)));
      continue;
    }
    std::string value = bag.get(i);
    for (char& c : value) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    copy.add(bag.getName(i), value);
  }
  return copy;
}

void AcknowledgeClientInfo(RequestContext& context, const std::string& request) {
  __SysMessage(kLogInfo, kModule, "Processing %s", request.c_str());
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "Client Info:\n%s\n",
                 FlattenBagRedacted(OnOneLine(context.request)).c_str());
  }
  context.response += "<" + request + "><result>ok</result></" + request + ">";
}

}  // namespace

void ProcessClientSetClientInfoRequest(RequestContext& context) {
  AcknowledgeClientInfo(context, "set-client-info");
}

void ProcessClientAddClientInfoRequest(RequestContext& context) {
  AcknowledgeClientInfo(context, "add-client-info");
}

}  // namespace xmlapi

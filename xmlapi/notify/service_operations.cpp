/*
 * Routes a named service message to its handler through the kOperations table, comparing names
 * without regard to case and taking the first match. A handler gets the request and reply bags,
 * and its result is returned as is. An unmatched name gets a not-implemented error on the reply.
 */
#include "xmlapi/notify/service_operations.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/notify/lookup_account_info.h"
#include "xmlapi/notify/publish_session_message.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

constexpr int32_t kErrorCallNotImplemented = 120;

bool PublishAsyncNotification(PropertyBag& /*request*/, PropertyBag& /*reply*/) {
  __SysMessage(kLogTrace, kModule, "Got an async update message");
  return true;
}

bool Resume(PropertyBag& /*request*/, PropertyBag& /*reply*/) {
  __SysMessage(kLogTrace, kModule, "Got a resume message");
  return true;
}

// Adapts the notification code, which takes a const request, to the table's handler signature.
bool PublishSession(PropertyBag& request, PropertyBag& reply) {
  return PublishSessionMessage(request, reply);
}

// The answer goes to the agent as a message of its own; this one is handled either way.
bool LookupAccounts(PropertyBag& request, PropertyBag& /*reply*/) {
  LookupAccountInfo(request);
  return true;
}

struct Operation {
  const char* name;
  bool (*handler)(PropertyBag& request, PropertyBag& reply);
};

// Adding an operation means adding a row here. Names must differ even when case is ignored, since
// only the first match is used.
constexpr Operation kOperations[] = {
    {"PublishAsyncNotification", PublishAsyncNotification},
    {"PublishSessionMessage", PublishSession},
    {"Resume", Resume},
    {"LookupAccountInfo", LookupAccounts},
};

}  // namespace

bool HandleServiceOperation(const corestring& message, PropertyBag& request, PropertyBag& reply) {
  for (const Operation& operation : kOperations) {
    if (internal::EqualsNoCase(message, operation.name)) return operation.handler(request, reply);
  }
  __SysMessage(kLogTrace, kModule, "Service operation: %s NOT IMPLEMENTED", message.c_str());
  reply.setError(kErrorCallNotImplemented, corestring::formatError(kErrorCallNotImplemented));
  return false;
}

}  // namespace xmlapi

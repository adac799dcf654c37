/*
 * Work items of the "XmlApi" worker: each takes a reference on the service when created and drops
 * it when destroyed, and runs HandleServiceOperation between serviceOpBegin and serviceOpEnd.
 */
#include "xmlapi/plugin/xmlapi_service_op.h"

#include <new>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/notify/service_operations.h"

namespace xmlapi {

xmlapiServiceOp::xmlapiServiceOp(xmlapiService* owner) : service_(owner) { service_->AddRef(); }

xmlapiServiceOp::~xmlapiServiceOp() { service_->Release(); }

bool xmlapiServiceOp::MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                                     CORE::PropertyBag& reply) {
  __SysMessage(kLogTrace, kModule, "%s: %s", "xmlapiServiceOp", message.c_str());
  // When begin refuses, end is not called.
  if (!serviceOpBegin()) return false;
  const bool handled = HandleServiceOperation(message, request, reply);
  serviceOpEnd();
  return handled;
}

CORE::WorkItem* XmlApiWorkItemFactory(void* context) {
  // The context is the service given to AddWorkerEx; a failed allocation yields null.
  return new (std::nothrow) xmlapiServiceOp(static_cast<xmlapiService*>(context));
}

}  // namespace xmlapi

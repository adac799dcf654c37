#include "xmlapi/plugin/xmlapi_service_op.h"

#include <new>

namespace xmlapi {

xmlapiServiceOp::xmlapiServiceOp(xmlapiService* owner) : service_(owner) { service_->AddRef(); }

xmlapiServiceOp::~xmlapiServiceOp() { service_->Release(); }

bool xmlapiServiceOp::MessageHandler(const CORE::corestring& /*message*/,
                                     CORE::PropertyBag& /*request*/, CORE::PropertyBag& /*reply*/) {
  if (!serviceOpBegin()) return false;
  // The agent's notifications (session locks, collaboration changes, account look-ups) get
  // their handlers with the service operations; until then the agent is told that none of its
  // messages was handled, which it treats as a plug-in that does not take part.
  const bool handled = false;
  serviceOpEnd();
  return handled;
}

CORE::WorkItem* XmlApiWorkItemFactory(void* context) {
  return new (std::nothrow) xmlapiServiceOp(static_cast<xmlapiService*>(context));
}

}  // namespace xmlapi

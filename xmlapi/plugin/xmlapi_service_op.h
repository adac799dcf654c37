#pragma once

#include "tellbus/tellbus.h"
#include "xmlapi/plugin/service_operation.h"
#include "xmlapi/plugin/xmlapi_service.h"

namespace xmlapi {

// A work item of the "XmlApi" worker. Holds a reference to the service for its whole life, so
// a message being handled during uninstall keeps the service alive.
class xmlapiServiceOp : public serviceOperation {
 public:
  explicit xmlapiServiceOp(xmlapiService* owner);
  ~xmlapiServiceOp() override;

  // Handles one agent message (session notifications, account look-ups); true when handled.
  bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                      CORE::PropertyBag& reply) override;

  xmlapiService* owner() const { return service_; }

 private:
  xmlapiService* const service_;  // referenced
};

// The "XmlApi" worker's work item factory; `context` is the xmlapiService. Null when no item
// can be allocated.
CORE::WorkItem* XmlApiWorkItemFactory(void* context);

}  // namespace xmlapi

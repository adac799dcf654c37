#pragma once

#include "tellbus/property_bag.h"
#include "xmlapi/plugin/service.h"

namespace xmlapi {

// The plug-in's service, with the plug-in parameters as they were when it was installed.
class xmlapiService : public service {
 public:
  explicit xmlapiService(const CORE::PropertyBag& params) : params_(params) {}

  const CORE::PropertyBag& params() const { return params_; }

 private:
  const CORE::PropertyBag params_;
};

}  // namespace xmlapi

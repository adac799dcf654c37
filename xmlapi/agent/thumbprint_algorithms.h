#pragma once

#include "tellbus/property_bag.h"

namespace xmlapi {

// True when the request's bag "framework-channel-certificate-thumbprint-algorithms" holds a value
// that is exactly "SHA-256" (case matters); false when the bag is absent or lacks that value.
bool clientAcceptsSha256Thumbprint(const CORE::PropertyBag& request);

}  // namespace xmlapi

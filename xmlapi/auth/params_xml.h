#pragma once

// The protocol's `params` element (param / name / values / value) and its flat bag form: one
// (name, value) entry per value, in document order.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The `params` element of `bag`: consecutive entries whose names are equal without regard to
// case form one `param` with one `value` each; entries with an empty name are left out.
CORE::corestring bagToParamsXml(const CORE::PropertyBag& bag);

// Adds to `out` one (name, value) pair per "value" of every "param" of the parsed `params`
// element that has a non-empty "name". A param without values adds nothing.
void paramsXmlToBag(const CORE::PropertyBag& params, CORE::PropertyBag& out);

}  // namespace xmlapi

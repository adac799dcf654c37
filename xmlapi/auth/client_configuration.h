#pragma once

#include "tellbus/corestring.h"

namespace xmlapi {

// The `client-configuration` element holding the administrator's client settings, or "" when
// there are none. They are the values of the ClientConfig key (the policy key when it holds any
// value, else the plain one), in value-name order; each value's text is "name=value", and one
// whose name or value part is empty is left out.
CORE::corestring buildClientConfiguration();

}  // namespace xmlapi

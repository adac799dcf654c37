#pragma once

#include <string_view>

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// The row of a request name (compared without regard to case), or null for a request this
// service does not know.
const DispatchRow* FindDispatchRow(std::string_view name);

}  // namespace xmlapi

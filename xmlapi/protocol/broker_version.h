#pragma once

#include <string_view>

namespace xmlapi {

// The protocol version the client wrote in `<broker version="...">` of the raw request text;
// 14.0 when it cannot be found or read (logged at warning level).
double ParseBrokerVersion(std::string_view request_text);

}  // namespace xmlapi

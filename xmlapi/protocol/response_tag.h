#pragma once

#include <string>
#include <string_view>

namespace xmlapi {

// The element a request is answered in: its name without a leading "do-" (any case), else
// without a leading "get-"; any other name stays whole ("get-desktops" -> "desktops").
std::string ResponseTag(std::string_view request_name);

}  // namespace xmlapi

#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every %NAME% replaced by the value of the environment variable NAME. A name that
// is not set, an empty name ("%%") and a lone '%' are kept as written.
std::string ExpandEnvironmentStrings(std::string_view text);

}  // namespace platform

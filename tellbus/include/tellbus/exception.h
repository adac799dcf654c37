#pragma once

#include <stdexcept>
#include <string>

namespace CORE {

// The framework's exception type: raised by calls such as AddWorkerEx, never by the platform.
class coreException : public std::runtime_error {
 public:
  explicit coreException(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace CORE

/*
 * Returns the registry ComputerName when it is a non-empty string or expandable-string value, else
 * the host name up to its first dot.
 */
#include "computer_name.h"

#include <unistd.h>

#include <climits>

#include "platform/registry.h"

namespace platform::internal {

namespace {

constexpr char kMachineKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\Platform";
constexpr char kComputerNameValue[] = "ComputerName";

std::string HostNameBeforeDot() {
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps a final zero as terminator even if the name is
  // cut; a failed call gives "localhost".
  if (gethostname(host, sizeof host - 1) != 0) return "localhost";
  std::string name(host);
  return name.substr(0, name.find('.'));
}

}  // namespace

std::string ComputerName() {
  RegValue value;
  if (Registry().GetValue(kMachineKey, kComputerNameValue, &value) == 0 &&
      (value.type == RegType::kSz || value.type == RegType::kExpandSz) && !value.text.empty()) {
    return value.text;
  }
  return HostNameBeforeDot();
}

}  // namespace platform::internal

#include <pthread.h>

#include <string>
#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/tellbus.h"

namespace CORE {
namespace {

constexpr char kThreadNamesSwitch[] = "HKLM\\Software\\Velmora\\Arvenna\\tlbUseThreadNames";
// Linux keeps 16 bytes of a thread's name, the terminating NUL included.
constexpr size_t kMaxThreadNameBytes = 15;

bool ThreadNamesEnabled() {
  static const bool enabled = corestring().readRegistry(kThreadNamesSwitch, "1").toBool();
  return enabled;
}

bool IsUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest head of `name` that fits and does not split a UTF-8 character.
std::string CutThreadName(std::string_view name) {
  if (name.size() <= kMaxThreadNameBytes) return std::string(name);
  size_t end = kMaxThreadNameBytes;
  while (end > 0 && IsUtf8Continuation(name[end])) --end;
  return std::string(name.substr(0, end));
}

}  // namespace

void SetCurrentThreadName(const char* name) {
  if (name == nullptr || !ThreadNamesEnabled()) return;
  pthread_setname_np(pthread_self(), CutThreadName(name).c_str());
}

}  // namespace CORE

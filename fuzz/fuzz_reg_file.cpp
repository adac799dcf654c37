// The .reg reader: any text is refused with a reason or read into changes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/reg_file.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<platform::RegChange> changes;
  std::string error;
  bool read = platform::ParseRegFile(fuzz::AsText(data, size), "fuzz.reg", &changes, &error);
  if (!read && error.empty()) std::abort();  // a refusal always names its reason
  return 0;
}

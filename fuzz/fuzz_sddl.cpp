// The SDDL reader.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "platform/sddl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Fresh for each input; whether ParseSddl accepts the text is ignored.
  platform::SecurityDescriptor descriptor;
  (void)platform::ParseSddl(fuzz::AsText(data, size), &descriptor);
  return 0;
}

// The key-tag parser: the outer split of a tagged value and the split of its tag.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "xmlapi/protect/tagged_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value = fuzz::AsText(data, size);
  auto tagged = xmlapi::SplitTaggedValue(value);
  (void)xmlapi::SplitTagComponents(value);
  if (!tagged) return 0;
  // Both parts are views into the value.
  const char* begin = value.data();
  const char* end = value.data() + value.size();
  if (tagged->tag.data() < begin || tagged->tag.data() + tagged->tag.size() > end) std::abort();
  if (tagged->cipher_text.data() < begin ||
      tagged->cipher_text.data() + tagged->cipher_text.size() > end) {
    std::abort();
  }
  (void)xmlapi::SplitTagComponents(tagged->tag);
  return 0;
}

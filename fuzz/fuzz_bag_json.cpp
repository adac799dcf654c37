// The bag's JSON form: anything is refused or read, and what is read writes back and reads again
// to the same bag.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "tellbus/property_bag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CORE::PropertyBag bag;
  std::string error;
  if (!CORE::PropertyBagFromJson(fuzz::AsText(data, size), &bag, &error)) return 0;
  const std::string json = CORE::PropertyBagToJson(bag);
  CORE::PropertyBag again;
  if (!CORE::PropertyBagFromJson(json, &again, &error)) std::abort();
  if (CORE::PropertyBagToJson(again) != json) std::abort();
  return 0;
}

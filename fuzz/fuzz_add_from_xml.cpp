// The broker XML reader: any document becomes a bag (or an empty one), and the bag can be shown.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "tellbus/property_bag.h"
#include "xmlapi/framework/bag_redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CORE::PropertyBag bag;
  bag.addFromXml(std::string(fuzz::AsText(data, size)));
  (void)xmlapi::FlattenBagRedacted(bag);
  for (size_t i = 0; i < bag.size(); ++i) (void)bag.getName(i);
  return 0;
}

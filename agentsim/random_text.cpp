#include "random_text.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace agentsim {

std::string RandomHex(size_t bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char byte : random) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace agentsim

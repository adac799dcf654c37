/*
 * Makes random upper-case hex text from OpenSSL's RAND_bytes. A failing generator throws instead
 * of returning text that could be predicted.
 */
#include "random_text.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

#include "platform/hex.h"

namespace agentsim {

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return platform::HexText(random.data(), random.size(), true);
}

}  // namespace agentsim

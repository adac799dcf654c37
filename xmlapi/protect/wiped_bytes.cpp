#include "xmlapi/protect/wiped_bytes.h"

#include <openssl/crypto.h>

namespace xmlapi {

void WipeBytes(std::vector<uint8_t>& bytes) {
  // The capacity, not the size: bytes beyond the size may still hold an earlier, longer text.
  bytes.resize(bytes.capacity());
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace xmlapi

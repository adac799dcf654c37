#pragma once

// Plain bytes that come back from the key vault: overwritten with zeros before their buffer is
// released.

#include <cstdint>
#include <vector>

namespace xmlapi {

// Overwrites every byte of `bytes` (its whole capacity) with zeros, then empties it.
void WipeBytes(std::vector<uint8_t>& bytes);

struct WipedBytes {
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { WipeBytes(bytes); }

  std::vector<uint8_t> bytes;
};

}  // namespace xmlapi

#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace CORE::internal {

// Hands out memory like std::allocator and zeroes it before giving it back, so that key bytes
// and plain texts leave nothing behind, also when a vector grows and moves.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>& /*other*/) {}

  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>& /*other*/) const {
    return true;
  }
};

// Key bytes and plain texts.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// Zeroes and empties an ordinary vector that held secret bytes.
inline void Wipe(std::vector<uint8_t>& bytes) {
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace CORE::internal

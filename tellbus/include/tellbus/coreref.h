#pragma once

#include <atomic>

namespace CORE {

// Base of the framework's reference-counted objects. A new object has one reference; the last
// Release() deletes it.
class coreref {
 public:
  coreref() = default;
  coreref(const coreref&) = delete;
  coreref& operator=(const coreref&) = delete;
  virtual ~coreref() = default;

  virtual long AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  virtual long Release() {
    long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  virtual long RefCount() const { return refs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<long> refs_{1};
};

}  // namespace CORE

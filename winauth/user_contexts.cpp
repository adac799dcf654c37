/*
 * Keeps user-context handles in a list, oldest first, which Find and Release scan linearly; Add
 * drops the oldest entries until there is room, then appends.
 */
#include "user_contexts.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace winauth {
namespace {

// 16 hex digits from the system's random source: handles must not be guessable by a client
// that sees none of them.
std::string NewHandle() {
  std::random_device random;
  // Two draws fill the high and low halves of one 64-bit value, printed as 16 zero-padded hex
  // digits.
  const uint64_t value = (static_cast<uint64_t>(random()) << 32) | random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string UserContexts::Add(platform::TokenHandle token) {
  while (!handles_.empty() && handles_.size() >= capacity_) handles_.pop_front();
  std::string handle;
  // A new handle that matches a live one is drawn again, so live handles stay unique.
  do {
    handle = NewHandle();
  } while (Find(handle));
  handles_.emplace_back(handle, std::move(token));
  return handle;
}

platform::TokenHandle UserContexts::Find(const std::string& handle) const {
  const auto found = std::find_if(handles_.begin(), handles_.end(),
                                  [&](const auto& entry) { return entry.first == handle; });
  return found == handles_.end() ? nullptr : found->second;
}

bool UserContexts::Release(const std::string& handle) {
  const auto found = std::find_if(handles_.begin(), handles_.end(),
                                  [&](const auto& entry) { return entry.first == handle; });
  // An unknown or already released handle returns false and changes nothing.
  if (found == handles_.end()) return false;
  handles_.erase(found);
  return true;
}

}  // namespace winauth

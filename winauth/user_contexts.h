#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <utility>

#include "platform/accounts.h"

namespace winauth {

// The user contexts handed out by "GSSAPI_ConvertToUserContext": an opaque handle for the token
// of the account a client authenticated as, kept until "releaseUserCtx". At most `capacity`; a
// caller that never releases its handles loses the oldest ones first.
class UserContexts {
 public:
  explicit UserContexts(size_t capacity) : capacity_(capacity) {}

  // A fresh handle for `token`.
  std::string Add(platform::TokenHandle token);
  // Null for an unknown handle.
  platform::TokenHandle Find(const std::string& handle) const;
  bool Release(const std::string& handle);
  size_t size() const { return handles_.size(); }

 private:
  size_t capacity_;
  std::list<std::pair<std::string, platform::TokenHandle>> handles_;  // oldest first
};

}  // namespace winauth

#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "context_table.h"
#include "gss_service.h"
#include "tellbus/tellbus.h"
#include "user_contexts.h"

namespace winauth {

// The framework worker "WinAuth" on GSSAPI: it accepts the clients' security contexts, maps the
// authenticated principals to accounts of the platform, and unwraps what clients seal over a
// context. Every refusal is a failed message whose reason (the GSSAPI status text) is logged.
class WinAuthWorker {
 public:
  // Contexts and user handles a client can make the worker hold at once.
  static constexpr size_t kMaxContexts = 256;
  static constexpr size_t kMaxUserContexts = 256;

  explicit WinAuthWorker(std::unique_ptr<GssService> service) : service_(std::move(service)) {}
  WinAuthWorker(const WinAuthWorker&) = delete;
  WinAuthWorker& operator=(const WinAuthWorker&) = delete;
  ~WinAuthWorker() { Unregister(); }

  // False with `error` when the framework refuses the worker (the name is taken).
  bool Register(std::string* error);
  // Returns once no handler of the worker runs any more.
  void Unregister();

  // Answers one message; false (not handled, the reply carrying the error) when refused.
  bool Handle(const CORE::corestring& message, const CORE::PropertyBag& request,
              CORE::PropertyBag& reply);

 private:
  static CORE::WorkItem* NewWorkItem(void* context);

  bool GetAccountNames(const CORE::PropertyBag& request, CORE::PropertyBag& reply);
  bool ProcessServerContext(const CORE::PropertyBag& request, CORE::PropertyBag& reply);
  bool ProcessClientContext(const CORE::PropertyBag& request, CORE::PropertyBag& reply);
  bool ConvertToUserContext(const CORE::PropertyBag& request, CORE::PropertyBag& reply);
  bool GetUserInfo(const CORE::PropertyBag& request, CORE::PropertyBag& reply);
  bool ReleaseUserContext(const CORE::PropertyBag& request, CORE::PropertyBag& reply);
  bool Decrypt(const CORE::PropertyBag& request, CORE::PropertyBag& reply);
  bool CloseSecurityContext(const CORE::PropertyBag& request, CORE::PropertyBag& reply);

  // The account name the completed context's principal maps to; empty when none.
  std::string AccountNameOf(const SecurityContext& context) const;

  std::unique_ptr<GssService> service_;
  std::mutex mutex_;
  ContextTable contexts_{kMaxContexts};   // guarded by mutex_
  UserContexts users_{kMaxUserContexts};  // guarded by mutex_
  bool registered_ = false;
};

}  // namespace winauth

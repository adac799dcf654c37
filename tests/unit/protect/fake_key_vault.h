#pragma once

// A scripted "KeyVault" worker for tests: each operation answers through a handler the test
// sets, and every call is recorded. Operations without a handler are not handled.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"

namespace xmlapi::testing {

class FakeKeyVault {
 public:
  // Fills the reply; returns false to leave the message unhandled.
  using Handler = std::function<bool(const CORE::PropertyBag& request, CORE::PropertyBag& reply)>;

  struct Call {
    std::string operation;
    CORE::PropertyBag request;
  };

  FakeKeyVault() {
    CORE::Tellbus::System()->AddWorkerEx(MakeItem, this, CORE::kKeyVaultWorker, "test vault", 0,
                                         nullptr);
  }
  ~FakeKeyVault() { CORE::Tellbus::System()->RemoveWorker(CORE::kKeyVaultWorker, true); }
  FakeKeyVault(const FakeKeyVault&) = delete;
  FakeKeyVault& operator=(const FakeKeyVault&) = delete;

  // Forgets every handler and every recorded call.
  void Reset() {
    std::lock_guard lock(mutex_);
    handlers_.clear();
    calls_.clear();
  }

  void On(const std::string& operation, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[operation] = std::move(handler);
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Operations() const {
    std::vector<std::string> operations;
    for (const Call& call : Calls()) operations.push_back(call.operation);
    return operations;
  }
  // The requests of `operation`, in order.
  std::vector<CORE::PropertyBag> Requests(const std::string& operation) const {
    std::vector<CORE::PropertyBag> requests;
    for (const Call& call : Calls()) {
      if (call.operation == operation) requests.push_back(call.request);
    }
    return requests;
  }

  // Common answers.
  static Handler Plain(const std::string& plain) {
    return [plain](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
      reply.setBinary("binaryOut", std::vector<uint8_t>(plain.begin(), plain.end()));
      return true;
    };
  }
  static Handler Gen(int gen) {
    return [gen](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
      reply.setInt("gen", gen);
      return true;
    };
  }
  // A "latest" or "exist" answer by vault key name: the generation, or an unknown key for names
  // not listed.
  static Handler Generations(std::map<std::string, int> gens) {
    return [gens](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
      auto it = gens.find(request.get("name"));
      if (it == gens.end()) {
        reply.setError(404, "no such key");
      } else {
        reply.setInt("gen", it->second);
      }
      return true;
    };
  }
  // Answers the binary input as the binary output.
  static Handler Echo() {
    return [](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
      reply.setBinary("binaryOut", request.getBinary("binaryIn"));
      return true;
    };
  }
  static Handler Error(int code, const std::string& text) {
    return [code, text](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
      reply.setError(code, text);
      return true;
    };
  }

 private:
  class Item : public CORE::WorkItem {
   public:
    explicit Item(FakeKeyVault* vault) : vault_(vault) {}
    bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                        CORE::PropertyBag& reply) override {
      return vault_->Handle(message, request, reply);
    }

   private:
    FakeKeyVault* vault_;
  };

  static CORE::WorkItem* MakeItem(void* context) {
    return new Item(static_cast<FakeKeyVault*>(context));
  }

  bool Handle(const std::string& operation, const CORE::PropertyBag& request,
              CORE::PropertyBag& reply) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({operation, request});
      auto it = handlers_.find(operation);
      if (it == handlers_.end()) return false;
      handler = it->second;
    }
    return handler(request, reply);
  }

  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;  // guarded by mutex_
  std::vector<Call> calls_;                  // guarded by mutex_
};

}  // namespace xmlapi::testing

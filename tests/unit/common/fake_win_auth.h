#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"

namespace xmlapi::testing {

// A stand-in "WinAuth" worker for tests: answers "GetAccountNames" with the service principal
// name the test sets ("" leaves "SPN" out of the reply) and keeps the requests it was sent.
// Install() registers it, Remove() takes it away.
class FakeWinAuth {
 public:
  static void Install() {
    Clear();
    CORE::Tellbus::System()->AddWorkerEx(MakeItem, nullptr, "WinAuth", "test agent", 0, nullptr);
  }
  static void Remove() { CORE::Tellbus::System()->RemoveWorker("WinAuth", true); }

  static void Clear() {
    std::lock_guard lock(State().mutex);
    State().spn.clear();
    State().account_name_requests.clear();
  }

  static void SetSpn(const std::string& spn) {
    std::lock_guard lock(State().mutex);
    State().spn = spn;
  }

  // The request bags "GetAccountNames" was sent with, in order.
  static std::vector<CORE::PropertyBag> AccountNameRequests() {
    std::lock_guard lock(State().mutex);
    return State().account_name_requests;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::string spn;                                       // guarded by mutex
    std::vector<CORE::PropertyBag> account_name_requests;  // guarded by mutex
  };

  class Item : public CORE::WorkItem {
   public:
    bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                        CORE::PropertyBag& reply) override {
      if (message != "GetAccountNames") return false;
      std::lock_guard lock(State().mutex);
      State().account_name_requests.push_back(request);
      if (!State().spn.empty()) reply.add("SPN", State().spn);
      return true;
    }
  };

  static CORE::WorkItem* MakeItem(void*) { return new Item; }

  static Shared& State() {
    static Shared shared;
    return shared;
  }
};

}  // namespace xmlapi::testing

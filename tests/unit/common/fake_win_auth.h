#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"

namespace xmlapi::testing {

// A stand-in "WinAuth" worker for tests: answers "GetAccountNames" with the service principal
// name the test sets ("" leaves "SPN" out of the reply), answers other messages as the test
// scripts them, and keeps the requests it was sent. Install() registers it, Remove() takes it
// away.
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
    State().answers.clear();
    State().messages.clear();
  }

  // Answers `message` with `responder`, whose result says whether the message was handled (an
  // error set on the reply makes the result "error"). A message without an answer is not
  // handled, except "GSSAPI_CloseSecurityContext" and "releaseUserCtx", which are handled with
  // an empty reply.
  using Responder = std::function<bool(const CORE::PropertyBag& request, CORE::PropertyBag& reply)>;
  static void SetResponder(const std::string& message, Responder responder) {
    std::lock_guard lock(State().mutex);
    State().answers[message] = std::move(responder);
  }

  // Every message other than "GetAccountNames", in order, with its request.
  struct Message {
    std::string name;
    CORE::PropertyBag request;
  };
  static std::vector<Message> Messages() {
    std::lock_guard lock(State().mutex);
    return State().messages;
  }
  // The names of Messages(), in order.
  static std::vector<std::string> MessageNames() {
    std::vector<std::string> names;
    for (const Message& message : Messages()) names.push_back(message.name);
    return names;
  }
  static std::vector<CORE::PropertyBag> RequestsOf(const std::string& name) {
    std::vector<CORE::PropertyBag> requests;
    for (const Message& message : Messages()) {
      if (message.name == name) requests.push_back(message.request);
    }
    return requests;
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
    std::map<std::string, Responder> answers;              // guarded by mutex
    std::vector<Message> messages;                         // guarded by mutex
  };

  class Item : public CORE::WorkItem {
   public:
    bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                        CORE::PropertyBag& reply) override {
      std::unique_lock lock(State().mutex);
      if (message != "GetAccountNames") {
        State().messages.push_back({message, request});
        auto answer = State().answers.find(message);
        if (answer == State().answers.end()) {
          return message == "GSSAPI_CloseSecurityContext" || message == "releaseUserCtx";
        }
        Responder responder = answer->second;
        lock.unlock();
        return responder(request, reply);
      }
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

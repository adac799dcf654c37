#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"

namespace xmlapi::testing {

// A stand-in "DesktopManager" worker for tests: lists the remote sessions the test gives it and
// records which ones it is asked to disconnect. Install() registers it, Remove() takes it away.
class FakeDesktopManager {
 public:
  static void Install() {
    Clear();
    CORE::Tellbus::System()->AddWorkerEx(MakeItem, nullptr, "DesktopManager", "test agent", 0,
                                         nullptr);
  }
  static void Remove() { CORE::Tellbus::System()->RemoveWorker("DesktopManager", true); }

  static void Clear() {
    std::lock_guard lock(State().mutex);
    State().sessions.clear();
    State().disconnected.clear();
    State().list_sessions_requests.clear();
  }

  // Replaces the whole "ListSessions" reply ("ERROR-CODE", "PROTOCOL" entries, sessions ...);
  // AddSession appends to it.
  static void SetListSessionsReply(const CORE::PropertyBag& reply) {
    std::lock_guard lock(State().mutex);
    State().sessions = reply;
  }

  // The request bags "ListSessions" was sent with, in order.
  static std::vector<CORE::PropertyBag> ListSessionsRequests() {
    std::lock_guard lock(State().mutex);
    return State().list_sessions_requests;
  }

  // Adds a remote session of `user_sid` to what "ListSessions" answers.
  static void AddSession(const std::string& session_id, const std::string& user_sid,
                         const std::string& type, const std::string& state,
                         const std::string& connection_id) {
    CORE::PropertyBag session;
    session.add("SESSIONID", session_id);
    session.add("STATE", state);
    session.add("USERSID", user_sid);
    session.add("SESSIONTYPE", type);
    session.add("CONNECTIONID", connection_id);
    std::lock_guard lock(State().mutex);
    State().sessions.addBag("SESSION", session);
  }

  // The SESSIONIDs "DisconnectSession" was asked for, in order.
  static std::vector<std::string> Disconnected() {
    std::lock_guard lock(State().mutex);
    return State().disconnected;
  }

 private:
  struct Shared {
    std::mutex mutex;
    CORE::PropertyBag sessions;                             // guarded by mutex
    std::vector<std::string> disconnected;                  // guarded by mutex
    std::vector<CORE::PropertyBag> list_sessions_requests;  // guarded by mutex
  };

  class Item : public CORE::WorkItem {
   public:
    bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                        CORE::PropertyBag& reply) override {
      std::lock_guard lock(State().mutex);
      if (message == "ListSessions") {
        State().list_sessions_requests.push_back(request);
        reply = State().sessions;
        return true;
      }
      if (message == "DisconnectSession") {
        State().disconnected.push_back(request.get("SESSIONID"));
        return true;
      }
      return false;
    }
  };

  static CORE::WorkItem* MakeItem(void*) { return new Item; }

  static Shared& State() {
    static Shared shared;
    return shared;
  }
};

}  // namespace xmlapi::testing

#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"

namespace xmlapi::testing {

// A stand-in "DesktopManager" worker for tests: lists the remote sessions the test gives it,
// answers "StartSession" as the test scripts, and records what it was sent. Install()
// registers it, Remove() takes it away.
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
    State().list_error = false;
    State().disconnected.clear();
    State().list_sessions_requests.clear();
    State().start_reply.clear();
    State().start_handled = true;
    State().start_requests.clear();
    State().messages.clear();
    State().answers.clear();
    State().requests.clear();
    State().list_sessions_hook = nullptr;
  }

  // Answers `message` (other than "ListSessions" and "StartSession") with `responder`, whose
  // result says whether the message was handled (an error set on the reply makes the result
  // "error"). A message without an answer is not handled, except "DisconnectSession", which is
  // handled with an empty reply.
  using Responder = std::function<bool(const CORE::PropertyBag& request, CORE::PropertyBag& reply)>;
  static void SetResponder(const std::string& message, Responder responder) {
    std::lock_guard lock(State().mutex);
    State().answers[message] = std::move(responder);
  }

  // Answers `message` with `reply`, or leaves it not handled when `handled` is false.
  static void SetAnswer(const std::string& message, const CORE::PropertyBag& reply,
                        bool handled = true) {
    SetResponder(message, [reply, handled](const CORE::PropertyBag&, CORE::PropertyBag& out) {
      out = reply;
      return handled;
    });
  }

  // The request bags `message` was sent with, in order (every message but "ListSessions" and
  // "StartSession", which have their own lists).
  static std::vector<CORE::PropertyBag> RequestsOf(const std::string& message) {
    std::lock_guard lock(State().mutex);
    return State().requests[message];
  }

  // Replaces the whole "ListSessions" reply ("ERROR-CODE", "PROTOCOL" entries, sessions ...);
  // AddSession appends to it.
  // With `error`, the reply also carries a framework error.
  static void SetListSessionsReply(const CORE::PropertyBag& reply, bool error = false) {
    std::lock_guard lock(State().mutex);
    State().sessions = reply;
    State().list_error = error;
  }

  // Runs `hook` once, on the worker's thread, when the next "ListSessions" arrives and before it
  // is answered: the sender waits in that exchange meanwhile, so a test can act in the middle of
  // a request. A message the hook sends to this worker is answered at once (the worker's own
  // thread runs it), without the hook.
  static void CallBackInNextListSessions(std::function<void()> hook) {
    std::lock_guard lock(State().mutex);
    State().list_sessions_hook = std::move(hook);
  }

  // What "StartSession" answers; `handled` false makes the worker refuse the message.
  static void SetStartSessionReply(const CORE::PropertyBag& reply, bool handled = true) {
    std::lock_guard lock(State().mutex);
    State().start_reply = reply;
    State().start_handled = handled;
  }

  // The request bags "StartSession" was sent with, in order.
  static std::vector<CORE::PropertyBag> StartSessionRequests() {
    std::lock_guard lock(State().mutex);
    return State().start_requests;
  }

  // Every message received, in order; "DisconnectSession" as "DisconnectSession <SESSIONID>".
  static std::vector<std::string> Messages() {
    std::lock_guard lock(State().mutex);
    return State().messages;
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
    CORE::PropertyBag sessions;                                      // guarded by mutex
    bool list_error = false;                                         // guarded by mutex
    std::vector<std::string> disconnected;                           // guarded by mutex
    std::vector<CORE::PropertyBag> list_sessions_requests;           // guarded by mutex
    CORE::PropertyBag start_reply;                                   // guarded by mutex
    bool start_handled = true;                                       // guarded by mutex
    std::vector<CORE::PropertyBag> start_requests;                   // guarded by mutex
    std::vector<std::string> messages;                               // guarded by mutex
    std::map<std::string, Responder> answers;                        // guarded by mutex
    std::map<std::string, std::vector<CORE::PropertyBag>> requests;  // guarded by mutex
    std::function<void()> list_sessions_hook;                        // guarded by mutex
  };

  // Takes the pending hook and runs it outside the lock, so that it may send messages itself.
  static void RunListSessionsHook() {
    std::function<void()> hook;
    {
      std::lock_guard lock(State().mutex);
      hook.swap(State().list_sessions_hook);
    }
    if (hook) hook();
  }

  class Item : public CORE::WorkItem {
   public:
    bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                        CORE::PropertyBag& reply) override {
      if (message == "ListSessions") RunListSessionsHook();
      std::lock_guard lock(State().mutex);
      if (message == "DisconnectSession") {
        State().messages.push_back("DisconnectSession " + request.get("SESSIONID"));
        State().disconnected.push_back(request.get("SESSIONID"));
        State().requests[message].push_back(request);
        auto scripted = State().answers.find(message);
        if (scripted == State().answers.end()) return true;
        return scripted->second(request, reply);
      }
      State().messages.push_back(message);
      if (message == "ListSessions") {
        State().list_sessions_requests.push_back(request);
        reply = State().sessions;
        if (State().list_error) reply.setError(5, "list failed");
        return true;
      }
      if (message == "StartSession") {
        State().start_requests.push_back(request);
        reply = State().start_reply;
        return State().start_handled;
      }
      State().requests[message].push_back(request);
      auto answer = State().answers.find(message);
      if (answer == State().answers.end()) return false;
      return answer->second(request, reply);
    }
  };

  static CORE::WorkItem* MakeItem(void*) { return new Item; }

  static Shared& State() {
    static Shared shared;
    return shared;
  }
};

}  // namespace xmlapi::testing

// Many clients at once: no row is ever handed to two clients, and look-ups stay consistent.

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "session_test_env.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;

constexpr int kThreads = 16;
constexpr int kRowsPerThread = 8;  // rows a thread holds at most; 16 x 8 leaves the table room
constexpr auto kRunTime = std::chrono::seconds(2);

struct Held {
  int id;
  corestring cookie;
};

// Which thread holds each row (-1: none), kept beside the table to catch double hand-outs.
struct Owners {
  std::array<std::atomic<int>, kSessionCount> of_row;
  std::atomic<int> double_handouts{0};
  std::atomic<int> lost_lookups{0};
  std::atomic<int> foreign_values{0};
  std::atomic<long> allocations{0};

  Owners() {
    for (auto& owner : of_row) owner.store(-1);
  }
};

void Client(int thread, std::chrono::steady_clock::time_point deadline, Owners* owners) {
  std::mt19937 random(static_cast<unsigned>(thread));
  std::vector<Held> held;
  corestring mine = "thread-" + std::to_string(thread);
  while (std::chrono::steady_clock::now() < deadline) {
    if (held.size() < kRowsPerThread && random() % 2 == 0) {
      Held h;
      h.id = SessionAllocate(&h.cookie);
      if (h.id == kNoSession) continue;
      int expected = -1;
      if (!owners->of_row[h.id].compare_exchange_strong(expected, thread)) {
        owners->double_handouts++;
      }
      owners->allocations++;
      SessionSetHost(h.id, mine);
      SessionSetUserName(h.id, mine);
      if (random() % 2 == 0) SessionSetAuthenticated(h.id, "windows-password");
      held.push_back(h);
    } else if (!held.empty()) {
      size_t pick = random() % held.size();
      Held h = held[pick];
      if (SessionGetID(h.cookie) != h.id) owners->lost_lookups++;
      if (SessionGetHost(h.id) != mine || SessionGetUserName(h.id) != mine) {
        owners->foreign_values++;
      }
      SessionUpdateLastRequestTime(h.id);
      SessionIsAuthenticated(h.id);
      if (random() % 3 == 0) {
        held.erase(held.begin() + static_cast<long>(pick));
        // Give the row up in the side table before the session table can hand it out again.
        owners->of_row[h.id].store(-1);
        SessionFree(h.id);
      }
    }
  }
  for (const Held& h : held) {
    owners->of_row[h.id].store(-1);
    SessionFree(h.id);
  }
}

TEST_F(SessionTest, ConcurrentClientsNeverShareARow) {
  Owners owners;
  auto deadline = std::chrono::steady_clock::now() + kRunTime;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(Client, t, deadline, &owners);
  for (std::thread& thread : threads) thread.join();

  EXPECT_GT(owners.allocations.load(), kThreads);
  EXPECT_EQ(owners.double_handouts.load(), 0);
  EXPECT_EQ(owners.lost_lookups.load(), 0);
  EXPECT_EQ(owners.foreign_values.load(), 0);
  for (int id = 0; id < kSessionCount; ++id) {
    EXPECT_EQ(SessionGetState(id), SessionState::kFree) << id;
  }
}

}  // namespace
}  // namespace xmlapi::testing

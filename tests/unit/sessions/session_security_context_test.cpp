// GSSAPI context bookkeeping, watched through a "WinAuth" worker that records the closes it is
// sent.

#include "xmlapi/sessions/session_security_context.h"

#include <mutex>
#include <string>
#include <vector>

#include "session_test_env.h"
#include "tellbus/tellbus.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_timeouts.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// What the recording worker was sent, as "message:ContextId".
class Journal {
 public:
  // Add and Take share one mutex, so entries written by the worker and read by the test never
  // interleave.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Take returns everything recorded so far and leaves the journal empty, so each check sees
    // only the messages since the previous Take.
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class RecordingItem : public CORE::WorkItem {
 public:
  explicit RecordingItem(Journal* journal) : journal_(journal) {}
  bool MessageHandler(const corestring& message, PropertyBag& request,
                      PropertyBag& /*reply*/) override {
    // Each message is recorded as name:ContextId, the same shape Closes builds, and is always
    // reported as handled.
    journal_->Add(message + ":" + request.get("ContextId"));
    return true;
  }

 private:
  Journal* journal_;
};

// Factory handed to AddWorkerEx; the void pointer is the fixture's journal_, so the worker writes
// into the journal the test reads.
CORE::WorkItem* MakeRecordingItem(void* journal) {
  return new RecordingItem(static_cast<Journal*>(journal));
}

std::vector<std::string> Closes(std::initializer_list<const char*> ids) {
  std::vector<std::string> closes;
  // Builds the expected entries in the given order: {"B", "A"} gives the close message with ":B"
  // followed by the one with ":A".
  for (const char* id : ids) closes.push_back(std::string(kCloseSecurityContextMessage) + ":" + id);
  return closes;
}

class SecurityContextTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Registered under kWinAuthWorker so the close messages the session code sends to that worker
    // land in the journal.
    CORE::Tellbus::System()->AddWorkerEx(MakeRecordingItem, &journal_, kWinAuthWorker,
                                         "records GSSAPI messages", 0, nullptr);
  }
  void TearDown() override {
    // The table is reset while the recording worker still exists; the worker is removed last, the
    // reverse of setup.
    SessionTableResetForTest();
    CORE::Tellbus::System()->RemoveWorker(kWinAuthWorker, true);
    SessionTest::TearDown();
  }

  Journal journal_;
};

struct ContextCase {
  const char* name;
  bool version2;
  // closed_while_recording is the journal after all ids are set, current and previous are the
  // stored ids afterward, and closed_when_freed is what SessionFree sends.
  std::vector<const char*> ids;  // recorded in this order
  std::vector<std::string> closed_while_recording;
  const char* current;
  const char* previous;
  std::vector<std::string> closed_when_freed;
};

class SecurityContextCaseTest : public SecurityContextTest,
                                public ::testing::WithParamInterface<ContextCase> {};

TEST_P(SecurityContextCaseTest, ClosesSupersededContextsOnce) {
  const ContextCase& c = GetParam();
  int id = Allocate();
  // The GSSAPI-v2 auth type selects the rules in which only a current id is kept: in
  // V2SameContextTwice, "A" then "a" closes nothing and leaves "a" current, so ids compare without
  // regard to case there.
  if (c.version2) SessionAddAuthType(id, "GSSAPI-v2");
  for (const char* context_id : c.ids) SessionSetSecurityContext(id, context_id);
  EXPECT_EQ(journal_.Take(), c.closed_while_recording);
  EXPECT_EQ(SessionGetSecurityContextId(id), c.current);
  EXPECT_EQ(SessionGetPreviousSecurityContextId(id), c.previous);

  SessionFree(id);
  // Freeing closes what the row still holds, current before previous (C then B in
  // V1KeepsOnePrevious), and then empties both ids.
  EXPECT_EQ(journal_.Take(), c.closed_when_freed);
  EXPECT_EQ(SessionGetSecurityContextId(id), "");
  EXPECT_EQ(SessionGetPreviousSecurityContextId(id), "");
}

INSTANTIATE_TEST_SUITE_P(
    Legs, SecurityContextCaseTest,
    ::testing::Values(
        ContextCase{"V2SameContextTwice", true, {"A", "a"}, {}, "a", "", Closes({"a"})},
        ContextCase{
            "V2NewContextClosesOld", true, {"A", "A", "B"}, Closes({"A"}), "B", "", Closes({"B"})},
        // An older client's current and previous ids name one context after a second leg.
        ContextCase{"V1SameContextTwice", false, {"A", "A"}, {}, "A", "A", Closes({"A"})},
        ContextCase{"V1NewContextClosesTheOneBeforeItOnce",
                    false,
                    {"A", "A", "B"},
                    Closes({"A"}),
                    "B",
                    "",
                    Closes({"B"})},
        ContextCase{"V1KeepsOnePrevious",
                    false,
                    {"A", "B", "C"},
                    Closes({"A"}),
                    "C",
                    "B",
                    Closes({"C", "B"})},
        ContextCase{"V1ReturningToPreviousDoesNotCloseIt",
                    false,
                    {"A", "B", "A"},
                    {},
                    "A",
                    "B",
                    Closes({"A", "B"})}),
    [](const ::testing::TestParamInfo<ContextCase>& info) { return info.param.name; });

TEST_F(SecurityContextTest, CloseSecurityContextsClosesBothAndEmptiesThem) {
  int id = Allocate();
  SessionSetSecurityContext(id, "A");
  SessionSetSecurityContext(id, "B");
  SessionCloseSecurityContexts(id);
  // Closing sends current B before previous A; the second call sends nothing because both ids were
  // emptied by the first.
  EXPECT_EQ(journal_.Take(), Closes({"B", "A"}));
  SessionCloseSecurityContexts(id);
  EXPECT_TRUE(journal_.Take().empty());
}

// A signed-in client that lapsed without logging out leaves its contexts behind; whoever takes
// its row must not inherit them.
TEST_F(SecurityContextTest, ReusingALapsedRowClosesItsContexts) {
  // With a one-minute timeout, row 0 signs in and the loop fills every other row, so after 60
  // seconds the only row an allocation can take is the expired row 0, and taking it sends the
  // close for "ctx".
  SetSetting(kSessionTimeout, "1");
  int id = AllocateSignedIn();
  SessionAddAuthType(id, "gssapi-v2");
  SessionSetSecurityContext(id, "ctx");
  corestring cookie;
  while (SessionAllocate(&cookie) != kNoSession) {
  }
  platform::AdvanceClock(60);
  ASSERT_EQ(SessionAllocate(&cookie), id);
  EXPECT_EQ(journal_.Take(), Closes({"ctx"}));
  EXPECT_EQ(SessionGetSecurityContextId(id), "");
}

}  // namespace
}  // namespace xmlapi::testing

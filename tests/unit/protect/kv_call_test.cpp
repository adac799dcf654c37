// Vault calls retried while the vault is busy, through a replaced vault call.

#include "xmlapi/protect/kv_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "log_line.h"
#include "tellbus/tellbus.h"

namespace xmlapi {
namespace {

// The replaced vault call answers attempt n (from 1) through `answer`.
struct Script {
  // Called once per attempt, with the attempt number counting from 1; it fills the reply and `out`
  // and returns the result code.
  std::function<int(int attempt, CORE::PropertyBag& reply, std::vector<uint8_t>* out)> answer;
  int calls = 0;
  // Shows whether each retry starts from an emptied reply.
  std::vector<size_t> reply_sizes_seen;  // entries in the reply when each attempt began
};
// A function-local static lets ScriptedVault, a plain function with no context argument, reach the
// test's script. SetUp resets it before each test.
Script& TheScript() {
  static Script script;
  return script;
}

// This vault call is installed through SetKeyVaultCallForTest. It ignores the operation, request
// and input, and counts attempts.
int ScriptedVault(const char*, const CORE::PropertyBag&, CORE::PropertyBag& reply,
                  const std::vector<uint8_t>&, std::vector<uint8_t>* out) {
  Script& script = TheScript();
  script.reply_sizes_seen.push_back(reply.size());
  return script.answer(++script.calls, reply, out);
}

// Busy answers: result 1 with error 30001, leaving an entry behind in the reply.
int Busy(CORE::PropertyBag& reply) {
  // The leftover entry would show up in reply_sizes_seen if a retry reused this reply.
  reply.add("left", "over");
  reply.setError(kKvErrorBusy, "store busy");
  return CORE::kRespError;
}

class KvCallTest : public ::testing::Test {
 protected:
  // Reset the script before installing the call, so no earlier test's answer runs. TearDown
  // uninstalls it with null and restores the normal wait.
  void SetUp() override {
    TheScript() = Script{};
    SetKeyVaultCallForTest(&ScriptedVault);
    SetKvRetryWaitForTest(kWait);
  }
  void TearDown() override {
    SetKeyVaultCallForTest(nullptr);
    SetKvRetryWaitForTest(kKvRetryWait);
  }

  int Call(CORE::PropertyBag& reply, std::vector<uint8_t>* out = nullptr) {
    // Every call asks "latest", with an empty request and no binary input.
    return kvCallWithRetry("latest", CORE::PropertyBag(), reply, {}, out);
  }

  // 2 ms per wait, so 30 attempts take at least 60 ms.
  static constexpr std::chrono::milliseconds kWait{2};
  testing::LogCapture log_;
};

TEST_F(KvCallTest, FirstAttemptSuccessIsTraced) {
  TheScript().answer = [](int, CORE::PropertyBag& reply, std::vector<uint8_t>* out) {
    reply.setBinary("binaryOut", std::vector<uint8_t>{'p', 'w'});
    *out = {'p', 'w'};
    return 0;
  };
  CORE::PropertyBag reply;
  std::vector<uint8_t> out;
  EXPECT_EQ(Call(reply, &out), kKvCallSucceeded);
  EXPECT_EQ(out, (std::vector<uint8_t>{'p', 'w'}));
  // The reply's binaryOut does not reach the caller.
  EXPECT_FALSE(reply.contains("binaryOut"));  // the plain bytes travel on in `out` only
  EXPECT_EQ(
      testing::LevelOfLine(log_, "UtilSM::kvCallWithRetry(): KeyVault call 'latest' succeeded"),
      "TRACE");
}

TEST_F(KvCallTest, BusyVaultIsAskedAgainWithAFreshReply) {
  TheScript().answer = [](int attempt, CORE::PropertyBag& reply, std::vector<uint8_t>*) {
    if (attempt < 3) return Busy(reply);
    reply.setInt("gen", 4);
    return 0;
  };
  CORE::PropertyBag reply;
  EXPECT_EQ(Call(reply), kKvCallSucceeded);
  EXPECT_EQ(TheScript().calls, 3);
  // Busy adds "left" each time, yet every attempt starts with an empty reply. The final reply
  // holds only the last attempt's contents.
  EXPECT_EQ(TheScript().reply_sizes_seen, (std::vector<size_t>{0, 0, 0}));
  EXPECT_EQ(reply.getInt("gen"), 4);
  EXPECT_FALSE(reply.hasError());
  // Success after retries is logged at DEBUG with the attempt number; first-attempt success is
  // logged at TRACE.
  EXPECT_EQ(testing::LevelOfLine(
                log_, "UtilSM::kvCallWithRetry(): KeyVault call 'latest' succeeded on attempt 3"),
            "DEBUG");
}

TEST_F(KvCallTest, RetriesStopAfterThirtyAttemptsEachFollowedByTheWait) {
  struct Case {
    const char* name;
    std::function<int(CORE::PropertyBag&)> answer;
    int32_t error_code;
    const char* error_text;
  };
  // A kKvResultRetry result with no error set gets code 10 and the made-up text "Error: 10". The
  // busy case keeps the vault's own text.
  const Case cases[] = {
      {"result 10", [](CORE::PropertyBag&) { return kKvResultRetry; }, 10, "Error: 10"},
      {"busy", Busy, kKvErrorBusy, "store busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    TheScript() = Script{};
    TheScript().answer = [&c](int, CORE::PropertyBag& reply, std::vector<uint8_t>*) {
      return c.answer(reply);
    };
    CORE::PropertyBag reply;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(reply), kKvCallFailed);
    // Each of the 30 attempts is followed by the wait, so at least kKvMaxAttempts × 2 ms = 60 ms
    // must pass.
    EXPECT_GE(std::chrono::steady_clock::now() - start, kKvMaxAttempts * kWait);
    EXPECT_EQ(TheScript().calls, 30);
    EXPECT_EQ(reply.getError(), c.error_code);
    EXPECT_EQ(reply.getErrorText(), c.error_text);
    const std::string line = std::string("UtilSM::kvCallWithRetry(): KeyVault call 'latest' ") +
                             "could not be executed: " + c.error_text;
    EXPECT_EQ(testing::LevelOfLine(log, line), "ERROR") << log.Text();
  }
}

TEST_F(KvCallTest, VaultErrorIsReturnedAtOnce) {
  TheScript().answer = [](int, CORE::PropertyBag& reply, std::vector<uint8_t>*) {
    reply.setError(404, "no such key");
    return CORE::kRespError;
  };
  CORE::PropertyBag reply;
  EXPECT_EQ(Call(reply), kKvCallVaultError);
  // An error other than busy is not retried, and it is traced rather than logged as an error.
  EXPECT_EQ(TheScript().calls, 1);
  EXPECT_EQ(testing::LevelOfLine(
                log_, "UtilSM::kvCallWithRetry(): KeyVault call 'latest' failed: no such key"),
            "TRACE");
}

TEST_F(KvCallTest, VaultErrorAfterBusyNamesTheAttempt) {
  TheScript().answer = [](int attempt, CORE::PropertyBag& reply, std::vector<uint8_t>*) {
    if (attempt == 1) return Busy(reply);
    reply.setError(404, "no such key");
    return int{CORE::kRespError};
  };
  CORE::PropertyBag reply;
  EXPECT_EQ(Call(reply), kKvCallVaultError);
  // Once a busy attempt has come first, the later vault error is logged at DEBUG and names attempt
  // 2.
  EXPECT_EQ(testing::LevelOfLine(log_,
                                 "UtilSM::kvCallWithRetry(): KeyVault call 'latest' returned 'no "
                                 "such key' on attempt 2"),
            "DEBUG");
}

TEST_F(KvCallTest, FailedReplyAlwaysCarriesAnError) {
  struct Case {
    int result;
    int32_t code;  // set by the vault; 0 for none
    const char* text;
    int expected_result;
    int32_t expected_code;
    const char* expected_text;
  };
  // A failed reply without an error text gets "Error: <code>". kRespError with no code gets 1,
  // not-handled gets 2 and timeout gets 3. A code and text set by the vault are kept. Not-handled
  // and timeout give kKvCallFailed after one attempt, with no retry.
  const Case cases[] = {
      {CORE::kRespError, 7, "", kKvCallVaultError, 7, "Error: 7"},
      {CORE::kRespError, 0, "", kKvCallVaultError, 1, "Error: 1"},
      {CORE::kRespNotHandled, 0, "", kKvCallFailed, 2, "Error: 2"},
      {CORE::kRespTimeout, 0, "", kKvCallFailed, 3, "Error: 3"},
      {CORE::kRespNotHandled, 12, "gone", kKvCallFailed, 12, "gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    TheScript() = Script{};
    TheScript().answer = [&c](int, CORE::PropertyBag& reply, std::vector<uint8_t>*) {
      if (c.code != 0) reply.setError(c.code, c.text);
      return c.result;
    };
    CORE::PropertyBag reply;
    EXPECT_EQ(Call(reply), c.expected_result);
    EXPECT_EQ(TheScript().calls, 1);
    EXPECT_EQ(reply.getError(), c.expected_code);
    EXPECT_EQ(reply.getErrorText(), c.expected_text);
  }
}

TEST_F(KvCallTest, PlainBytesOfAFailedAttemptAreNotReturned) {
  TheScript().answer = [](int, CORE::PropertyBag& reply, std::vector<uint8_t>* out) {
    *out = {'x'};
    reply.setError(5, "cipher");
    return CORE::kRespError;
  };
  CORE::PropertyBag reply;
  std::vector<uint8_t> out;
  EXPECT_EQ(Call(reply, &out), kKvCallVaultError);
  // Bytes written to `out` by a failing attempt are not passed back.
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace xmlapi

/*
 * Wraps the framework's key vault call. kvCallWithRetry sends an operation with a property bag and
 * optional binary data, and repeats it while the vault answers busy. It wipes output bytes that
 * must not survive and folds every outcome into success, vault error or call failure, leaving an
 * error code and text in the reply. The vault function and the wait between attempts are held in
 * atomics that the test setters replace.
 */
#include "xmlapi/protect/kv_call.h"

#include <atomic>
#include <string>
#include <thread>

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/wiped_bytes.h"

namespace xmlapi {
namespace {

std::atomic<KeyVaultFunction> g_vault_call{nullptr};
std::atomic<int64_t> g_retry_wait_ms{kKvRetryWait.count()};

int CallVault(const char* operation, const CORE::PropertyBag& request, CORE::PropertyBag& reply,
              const std::vector<uint8_t>& binary_in, std::vector<uint8_t>* binary_out) {
  const KeyVaultFunction replaced = g_vault_call.load();
  // A non-null test replacement takes every call; otherwise the framework's KeyVaultCall runs.
  if (replaced != nullptr) return replaced(operation, request, reply, binary_in, binary_out);
  return CORE::KeyVaultCall(operation, request, reply, binary_in, binary_out);
}

bool IsBusy(int result, const CORE::PropertyBag& reply) {
  // Busy is either the retry result 10 or an error reply whose code is 30001.
  return result == kKvResultRetry ||
         (result == CORE::kRespError && reply.getError() == kKvErrorBusy);
}

// Gives a failed call's reply an error code and a text, so that callers can always log one.
void EnsureReplyError(int result, CORE::PropertyBag& reply) {
  const int32_t code = reply.getError();
  if (code != 0) {
    // For example, code 5 with no text gets "Error: 5"; with no code at all the call's result
    // becomes the code, so result 10 gives code 10 and "Error: 10".
    if (reply.getErrorText().empty()) reply.setError(code, "Error: " + std::to_string(code));
    return;
  }
  const CORE::corestring text = reply.getErrorText();
  reply.setError(result, text.empty() ? "Error: " + std::to_string(result) : std::string(text));
}

void LogSuccess(const char* operation, int attempt) {
  if (attempt == 1) {
    __SysMessage(kLogTrace, kModule, "UtilSM::kvCallWithRetry(): KeyVault call '%s' succeeded",
                 operation);
  } else {
    __SysMessage(kLogDebug, kModule,
                 "UtilSM::kvCallWithRetry(): KeyVault call '%s' succeeded on attempt %d", operation,
                 attempt);
  }
}

void LogVaultError(const char* operation, int attempt, const CORE::PropertyBag& reply) {
  const CORE::corestring text = reply.getErrorText();
  if (attempt == 1) {
    __SysMessage(kLogTrace, kModule, "UtilSM::kvCallWithRetry(): KeyVault call '%s' failed: %s",
                 operation, text.c_str());
  } else {
    __SysMessage(kLogDebug, kModule,
                 "UtilSM::kvCallWithRetry(): KeyVault call '%s' returned '%s' on attempt %d",
                 operation, text.c_str(), attempt);
  }
}

}  // namespace

int kvCallWithRetry(const char* operation, const CORE::PropertyBag& request,
                    CORE::PropertyBag& reply, const std::vector<uint8_t>& binary_in,
                    std::vector<uint8_t>* binary_out) {
  int result = kKvCallFailed;
  int attempt = 1;
  for (;; ++attempt) {
    // Cleared before each attempt, so bytes from an earlier busy attempt never mix with the next
    // answer.
    if (binary_out) WipeBytes(*binary_out);
    result = CallVault(operation, request, reply, binary_in, binary_out);
    if (result == CORE::kRespHandled) {
      // The plain bytes travel on in binary_out only.
      reply.removeAndWipe("binaryOut");
      LogSuccess(operation, attempt);
      return kKvCallSucceeded;
    }
    if (!IsBusy(result, reply)) break;
    // The wait follows every busy answer, the last one too, so 30 busy answers take about 30 s at
    // the default 1000 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(g_retry_wait_ms.load()));
    if (attempt == kKvMaxAttempts) break;
    // Cleared so the next attempt's reply does not keep the busy error.
    reply.clear();
  }
  if (binary_out) WipeBytes(*binary_out);
  reply.removeAndWipe("binaryOut");
  EnsureReplyError(result, reply);
  // Only an error reply with a code other than busy is a vault error; an unhandled result, or a
  // vault still busy after the last attempt, is a failure logged at error level.
  if (result == CORE::kRespError && reply.getError() != kKvErrorBusy) {
    LogVaultError(operation, attempt, reply);
    return kKvCallVaultError;
  }
  __SysMessage(kLogError, kModule,
               "UtilSM::kvCallWithRetry(): KeyVault call '%s' could not be executed: %s", operation,
               reply.getErrorText().c_str());
  return kKvCallFailed;
}

void SetKeyVaultCallForTest(KeyVaultFunction call) { g_vault_call.store(call); }

void SetKvRetryWaitForTest(std::chrono::milliseconds wait) { g_retry_wait_ms.store(wait.count()); }

}  // namespace xmlapi

#pragma once

// Calls to the host framework's key vault, retried while the vault is busy.

#include <chrono>
#include <cstdint>
#include <vector>

#include "tellbus/property_bag.h"

namespace xmlapi {

// Results of kvCallWithRetry.
inline constexpr int kKvCallSucceeded = 0;
inline constexpr int kKvCallVaultError = 1;  // the vault answered with an error (in the reply)
inline constexpr int kKvCallFailed = 2;      // not handled, or still busy after every attempt

// A vault call is retried, after a wait, while it answers 10 or the error code below.
inline constexpr int kKvResultRetry = 10;
inline constexpr int32_t kKvErrorBusy = 30001;
inline constexpr int kKvMaxAttempts = 30;
inline constexpr std::chrono::milliseconds kKvRetryWait{1000};

// Calls the vault operation `operation` with `request` and `binary_in`; fills `reply` and, when
// not null, `binary_out`. A busy vault is asked again up to kKvMaxAttempts times in all, with
// kKvRetryWait after each busy answer. On failure the reply always carries an error code and
// text. Returns kKvCallSucceeded, kKvCallVaultError or kKvCallFailed.
int kvCallWithRetry(const char* operation, const CORE::PropertyBag& request,
                    CORE::PropertyBag& reply, const std::vector<uint8_t>& binary_in,
                    std::vector<uint8_t>* binary_out);

// The vault call that kvCallWithRetry makes; CORE::KeyVaultCall unless a test replaced it.
using KeyVaultFunction = int (*)(const char* operation, const CORE::PropertyBag& request,
                                 CORE::PropertyBag& reply, const std::vector<uint8_t>& binary_in,
                                 std::vector<uint8_t>* binary_out);
// Replaces the vault call (nullptr restores CORE::KeyVaultCall).
void SetKeyVaultCallForTest(KeyVaultFunction call);
// Replaces the wait between attempts (kKvRetryWait restores it).
void SetKvRetryWaitForTest(std::chrono::milliseconds wait);

}  // namespace xmlapi

/*
 * Turns a timeout setting name into seconds through a table that pairs each name with its default
 * text and a conversion function. Each call matches the name against the table, rereads the
 * setting and converts it, so a changed value applies from the next call. A value that is not a
 * number falls back to the entry's default, and a name that is not in the table gives 0.
 */
#include "xmlapi/sessions/session_timeouts.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

constexpr int64_t kSecondsPerMinute = 60;
// What a negative sessionTimeout is taken as: 600 minutes.
constexpr int64_t kInvalidSessionTimeoutSeconds = 600 * kSecondsPerMinute;
// The lowest clientSessionTimeout, in seconds.
constexpr int64_t kMinClientSessionTimeout = 300;

// For sessionTimeout: 10 gives 600 seconds, 0 stays 0 and means never, and -5 gives 36000.
int64_t SessionTimeoutSeconds(int64_t minutes) {
  if (minutes < 0) {
    __SysMessage(kLogWarn, kModule, "Invalid session timeout value, defaulting to 600 mins");
    return kInvalidSessionTimeoutSeconds;
  }
  return minutes * kSecondsPerMinute;
}

// userIdleTimeout is already in seconds, so -1 (no idle limit) passes through unchanged.
int64_t AsIs(int64_t seconds) { return seconds; }

// 120 becomes 300, and so does -1, so this timeout always has a limit.
int64_t AtLeastMinimum(int64_t seconds) { return std::max(seconds, kMinClientSessionTimeout); }

// Minutes, with a negative value (no limit) passed through.
int64_t MinutesUnlessNegative(int64_t minutes) {
  return minutes < 0 ? minutes : minutes * kSecondsPerMinute;
}

struct TimeoutSetting {
  const char* name;
  const char* default_text;
  int64_t (*to_seconds)(int64_t value);
};

// The default texts are numbers in the setting's own unit, converted like a value read from the
// settings.
constexpr TimeoutSetting kTimeouts[] = {
    {kSessionTimeout, "600", SessionTimeoutSeconds},
    {kUserIdleTimeout, "900", AsIs},
    {kClientSessionTimeout, "36000", AtLeastMinimum},
    {kClientCredentialCacheTimeout, "-1", MinutesUnlessNegative},
    {kClientCredentialCacheTimeoutApplication, "-1", MinutesUnlessNegative},
};

// Returns the first entry whose name EqualsNoCase matches, or nullptr.
const TimeoutSetting* FindTimeout(std::string_view name) {
  for (const TimeoutSetting& setting : kTimeouts) {
    if (internal::EqualsNoCase(setting.name, name)) return &setting;
  }
  return nullptr;
}

}  // namespace

int64_t SessionGetTimeout(std::string_view name) {
  // The recursive table lock lets this run from callers that already hold it, such as
  // SessionGetTimeRemaining.
  std::lock_guard<std::recursive_mutex> lock(SessionTableMutex());
  const TimeoutSetting* setting = FindTimeout(name);
  if (setting == nullptr) return 0;
  __SysMessage(kLogTrace, kModule, "Reading timeout %s", setting->name);
  CORE::corestring text = ReadXmlApiSetting(setting->name, setting->default_text);
  __SysMessage(kLogTrace, kModule, "Value %s = %s", setting->name, text.c_str());
  // Text that is not a number falls back to the default rather than to 0, which would mean
  // "never" for the session timeout.
  int default_value = CORE::corestring(setting->default_text).toInt();
  // For example, clientSessionTimeout set to "abc" takes the default of 36000, and AtLeastMinimum
  // keeps 36000.
  return setting->to_seconds(text.toInt(default_value));
}

}  // namespace xmlapi

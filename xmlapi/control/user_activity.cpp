#include "xmlapi/control/user_activity.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/sessions/session_activity.h"

namespace xmlapi {
namespace {

using CORE::corestring;

// The reported seconds, when they are a non-negative number that fits a 64-bit integer. A
// larger number would wrap around and put the user's last activity in the future, where the
// user would never count as idle.
std::optional<int64_t> SecondsAgo(const corestring& value) {
  if (!value.isNum()) return std::nullopt;
  int64_t seconds = 0;
  const char* end = value.data() + value.size();
  auto [stop, error] = std::from_chars(value.data(), end, seconds);
  if (error != std::errc() || stop != end || seconds < 0) return std::nullopt;
  return seconds;
}

// The value as a log line may show it: client text, kept on the line it belongs to.
std::string ForLog(const corestring& value) {
  if (value.empty()) return "0";
  std::string shown;
  for (char c : value) shown += (c == '\r' || c == '\n') ? ' ' : c;
  return shown;
}

void AppendRefusal(corestring& response, const char* code, const char* message,
                   const char* user_message) {
  response += "<set-last-user-activity>";
  appendErrorElement(response, code, message, user_message);
  response += "</set-last-user-activity>";
}

}  // namespace

void ProcessClientSetLastUserActivityRequest(RequestContext& context) {
  int64_t now = platform::Now();
  __SysMessage(kLogInfo, kModule, "Processing set-last-user-activity");
  corestring value = context.request.get("last-user-activity");
  std::optional<int64_t> seconds_ago = SecondsAgo(value);
  if (!seconds_ago) {
    __SysMessage(kLogWarn, kModule, "Invalid last-user-activity \"%s\"", ForLog(value).c_str());
    AppendRefusal(context.response, "INVALID_CONTENT", "Invalid content",
                  "Invalid content when reporting last user activity");
    return;
  }
  // The report may lag the previous one by a second: both are rounded to whole seconds.
  if (now - *seconds_ago < SessionGetLastUserActivity(context.session_id) - 1) {
    __SysMessage(kLogWarn, kModule, "Invalid last-user-activity \"%s\" OUT_OF_SEQUENCE_ERROR",
                 ForLog(value).c_str());
    AppendRefusal(context.response, "OUT_OF_SEQUENCE_ERROR",
                  "Last user activity earlier than previously reported", "");
    return;
  }
  SessionSetLastUserActivity(context.session_id, *seconds_ago);
  context.response += "<set-last-user-activity><result>ok</result></set-last-user-activity>";
}

}  // namespace xmlapi

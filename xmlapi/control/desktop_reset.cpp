/*
 * Handles client requests to restart the machine. ProcessClientResetDesktopRequest checks the
 * `resetEnabled` setting, asks the platform for a restart and appends either an ok element or a
 * RESET_DESKTOP_ERROR element, wrapped in the element name its caller chose.
 * ProcessClientResetDesktop and ProcessClientPerformActionRequest only pick that name;
 * perform-action first checks its "desktop" bag and "type" entry. Everything is written to
 * `context.response`, and nothing is kept between calls.
 */
#include "xmlapi/control/desktop_reset.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/restart.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/protocol/error_element.h"

namespace xmlapi {
namespace {

using CORE::corestring;

// An unset setting reads as "false", so a restart is refused unless it is turned on. It is read
// again on every call, so a change applies from the next request.
bool ResetEnabled() { return ReadXmlApiSetting("resetEnabled", "false").toBool(); }

// "<N>" + the RESET_DESKTOP_ERROR element with `user_message` + "</N>".
void AppendResetError(corestring& response, std::string_view element_name,
                      std::string_view user_message) {
  response += "<" + std::string(element_name) + ">";
  appendErrorElement(response, "RESET_DESKTOP_ERROR", "Reset failed", user_message);
  response += "</" + std::string(element_name) + ">";
}

// The service needs no privilege of its own to restart the machine here: the platform starts
// the configured restart command, and that command carries whatever rights the restart takes.
// So there is no shutdown privilege to enable first.
uint32_t RequestRestart() { return platform::InitiateRestart(); }

// Each byte goes through unsigned char, because std::tolower on a negative char is undefined;
// "ReStart" becomes "restart".
std::string LowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void ProcessClientResetDesktopRequest(RequestContext& context, std::string_view element_name) {
  const std::string element(element_name);
  __SysMessage(kLogInfo, kModule, "ProcessClientResetDesktopRequest: Processing %s",
               element.c_str());
  // Checked before anything reaches the platform, so a disabled reset never starts the restart
  // command.
  if (!ResetEnabled()) {
    AppendResetError(context.response, element, "Reset is not allowed for this desktop");
    return;
  }
  // Zero means the restart was asked for, not that it has happened. Any other value is an error
  // code that formatError turns into text.
  uint32_t error = RequestRestart();
  if (error != 0) {
    corestring text;
    text.printf("Operating system restart request failed - %s",
                corestring::formatError(error).c_str());
    __SysMessage(kLogInfo, kModule, "ProcessClientResetDesktopRequest: %s", text.c_str());
    // The client gets the same text as the log line, operating system error included, as its user
    // message.
    AppendResetError(context.response, element, text);
    return;
  }
  __SysMessage(kLogInfo, kModule,
               "ProcessClientResetDesktopRequest: Operating system restart requested");
  context.response += "<" + element + "><result>ok</result></" + element + ">";
}

void ProcessClientResetDesktop(RequestContext& context) {
  ProcessClientResetDesktopRequest(context, "reset-desktop");
}

void ProcessClientPerformActionRequest(RequestContext& context) {
  // Unlike reset failures, these errors are bare error elements with no wrapping element.
  if (!context.request.isBag("desktop")) {
    appendErrorElement(context.response, "UNRECOGNIZED_CONTENT",
                       "Perform action request is missing desktop info.", "");
    return;
  }
  CORE::PropertyBag desktop = context.request.getBag("desktop");
  if (!desktop.contains("type")) {
    appendErrorElement(context.response, "UNRECOGNIZED_CONTENT",
                       "Perform action request is missing type.", "");
    return;
  }
  // The type is lowercased before the comparison and before it names the answer: "RESET" is
  // answered in `perform-action-reset`.
  std::string type = LowerCase(desktop.get("type"));
  if (type == "restart" || type == "reset") {
    ProcessClientResetDesktopRequest(context, "perform-action-" + type);
    return;
  }
  // The lowercased type the client sent is echoed in the error message.
  appendErrorElement(context.response, "UNRECOGNIZED_CONTENT",
                     "Unrecognized perform action request type " + type, "");
}

}  // namespace xmlapi

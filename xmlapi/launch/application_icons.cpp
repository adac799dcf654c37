/*
 * Lists a published application's icons for a client session. It first picks the file the icons
 * come from, then asks the agent's desktop manager for that file's icons with "GetIconsForFile".
 * Each returned icon becomes an XML element named by its resource name, and its hash is recorded
 * against the client session so the client can fetch it.
 */
#include "xmlapi/launch/application_icons.h"

#include <strings.h>

#include <string>

#include "platform/environment.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/app_allow_list.h"
#include "xmlapi/protocol/text_element.h"
#include "xmlapi/sessions/icon_resource_names.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// Only an executable carries icons of its own; any other icon file (a shortcut, a document) is
// passed over for the application's executable.
bool IsExecutable(const std::string& path) {
  // Only the last four characters are examined. So "app.EXE" matches, while "app.exe.lnk" or a
  // path without a dot does not. Paths of four characters or fewer are examined whole.
  const std::string tail = path.size() > 4 ? path.substr(path.size() - 4) : path;
  const size_t dot = tail.rfind('.');
  return dot != std::string::npos && strcasecmp(tail.c_str() + dot, ".exe") == 0;
}

std::string IconFile(std::string_view app_key) {
  const std::string path =
      platform::ExpandEnvironmentStrings(ReadPublishedApplicationValue(app_key, "Path"));
  const std::string icon_path =
      platform::ExpandEnvironmentStrings(ReadPublishedApplicationValue(app_key, "IconPath"));
  // If IconPath is empty or not an executable, Path is used instead. Both values are expanded
  // first, so environment variables in the stored values are resolved before the suffix test.
  return IsExecutable(icon_path) ? icon_path : path;
}

// The agent's icons of `file`; false when it reports an error or does not handle the message.
bool GetIconsForFile(const std::string& file, PropertyBag* reply) {
  PropertyBag request;
  request.add("PATH", file);
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "GetIconsForFile", request, *reply);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "GetIconsForFile response bag:\n%s\n",
                 FlattenBagRedacted(*reply).c_str());
  }
  return result == CORE::kRespHandled && !reply->hasError();
}

corestring IconElement(const PropertyBag& icon) {
  corestring text = "<icon>";
  // The client is given the resource name derived from the hash, never the file path. Missing
  // sizes default to "0".
  AppendTextElement(text, "path", GetIconResourceName(icon.get("iconhash")));
  AppendTextElement(text, "width", icon.get("width", "0"));
  AppendTextElement(text, "height", icon.get("height", "0"));
  text += "</icon>";
  return text;
}

}  // namespace

corestring BuildIconList(int session_id, std::string_view app_key) {
  PropertyBag reply;
  // A failed or unanswered request yields "" rather than an empty icons element, and it records no
  // hashes.
  if (!GetIconsForFile(IconFile(app_key), &reply)) return {};
  corestring text = "<icons>";
  PropertyBag icon;
  for (size_t cursor = reply.getNextBag("icon", icon, 0); cursor != 0;
       cursor = reply.getNextBag("icon", icon, cursor)) {
    SessionAddIconHash(session_id, icon.get("iconhash"));
    __SysMessage(kLogDebug, kModule, "Icon %d is %sH x %sW", static_cast<int>(cursor),
                 icon.get("height", "0").c_str(), icon.get("width", "0").c_str());
    text += IconElement(icon);
  }
  text += "</icons>";
  return text;
}

}  // namespace xmlapi

/*
 * Builds the application part of a launch-items answer. BuildApplicationList first checks that the
 * client runs remote applications and works out the protocols it supports. It then walks every
 * published application key and skips those the user's token groups are not entitled to. Each
 * remaining application gets one element, combining its stored published values, what the agent's
 * "ListApplications" reports about its executable, its icon list and its protocol list.
 */
#include "xmlapi/launch/application_list.h"

#include <optional>
#include <string>
#include <vector>

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/agent/broker_guid.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/app_allow_list.h"
#include "xmlapi/launch/application_icons.h"
#include "xmlapi/launch/application_ids.h"
#include "xmlapi/launch/client_protocols.h"
#include "xmlapi/launch/entitlement.h"
#include "xmlapi/protocol/text_element.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// The client's "type" entry for remote applications; none when it does not run them.
std::optional<PropertyBag> RemoteApplicationType(const PropertyBag& applications) {
  PropertyBag types = applications.getBag("supported-types");
  PropertyBag type;
  for (size_t cursor = types.getNextBag("type", type, 0); cursor != 0;
       cursor = types.getNextBag("type", type, cursor)) {
    // The name must be exactly "remote", and the first matching type is used.
    if (type.get("name") == "remote") return type;
  }
  return std::nullopt;
}

// What the agent knows of the executable: its "APPLICATION" bag, empty when it knows nothing.
PropertyBag DescribeExecutable(const corestring& path) {
  PropertyBag request;
  request.add("APPEXECUTABLE", path);
  const bool tracing = isLoggingAtLevel(kLogTrace);
  if (tracing) {
    __SysMessage(kLogTrace, kModule, "ListApplications request bag:\n%s\n",
                 FlattenBagRedacted(request).c_str());
  }
  PropertyBag reply;
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "ListApplications", request, reply);
  if (tracing) {
    __SysMessage(kLogTrace, kModule, "ListApplications response bag:\n%s\n",
                 FlattenBagRedacted(reply).c_str());
  }
  // On failure an empty bag is returned. Every later lookup then falls back to its default, so
  // version, publisher and launch path show their fallbacks and the rest of the list is still
  // built.
  if (result != CORE::kRespHandled || reply.hasError()) return {};
  return reply.getBag("APPLICATION");
}

corestring FileTypes(const PropertyBag& description) {
  corestring text = "<registered-file-types>";
  PropertyBag extensions = description.getBag("REGISTERED-EXTENSIONS");
  PropertyBag extension;
  for (size_t cursor = extensions.getNextBag("EXTENSION", extension, 0); cursor != 0;
       cursor = extensions.getNextBag("EXTENSION", extension, cursor)) {
    text += "<file-extension>";
    AppendTextElement(text, "name", extension.get("VALUE"));
    AppendTextElement(text, "display-name", extension.get("FRIENDLYNAME"));
    text += "</file-extension>";
  }
  text += "</registered-file-types>";
  return text;
}

corestring ApplicationElement(const std::string& app_key, int session_id,
                              const std::vector<corestring>& client_protocols,
                              const PropertyBag& reply) {
  // The id comes from GetApplicationDn, so repeated lists give the client the same id for the same
  // key. It is the value the client later sends back to start the application.
  corestring text = "<application><id>" + GetApplicationDn(app_key) + "</id>";
  AppendTextElement(text, "origin-id", ReadBrokerGuid());
  AppendTextElement(text, "name", ReadPublishedApplicationValue(app_key, "Name", "Unknown"));
  text += "<type>remote</type>";
  // Path is passed as stored, without the environment expansion that the icon lookup applies.
  PropertyBag description = DescribeExecutable(ReadPublishedApplicationValue(app_key, "Path"));
  AppendTextElement(text, "version", description.get("APPVERSION", "Unknown"));
  AppendTextElement(text, "publisher", description.get("APPPUBLISHER", "RDS Host Remote App"));
  AppendTextElement(text, "launch-path", description.get("APPEXECUTABLE", "Unknown"));
  if (FileAppLaunchEnabled()) text += FileTypes(description);
  text += BuildIconList(session_id, app_key);
  text += BuildProtocolList(client_protocols, reply);
  text += "</application>";
  return text;
}

}  // namespace

void BuildApplicationList(const PropertyBag& applications, corestring& response, int session_id,
                          const PropertyBag& reply) {
  std::optional<PropertyBag> remote = RemoteApplicationType(applications);
  if (!remote) return;
  // Protocols are computed once, from the remote type entry, and shared by every application
  // element.
  std::vector<corestring> client_protocols = GetClientProtocols(*remote, true, session_id);
  std::vector<std::string> app_keys = ListPublishedApplicationKeys();
  // Clearing must come before the loop, because BuildIconList adds hashes for each listed
  // application. Icons from an earlier list, or of applications the user is no longer entitled to,
  // stop being fetchable.
  SessionClearIconHashes(session_id);
  // Group SIDs are read once and checked against each key. An application the user is not entitled
  // to yields no element and no icon hashes.
  const std::vector<corestring> group_sids = SessionGetTokenGroups(session_id);
  for (const std::string& app_key : app_keys) {
    __SysMessage(kLogTrace, kModule, "App key is %s", app_key.c_str());
    if (!CheckEntitlement(group_sids, app_key)) continue;
    __SysMessage(kLogTrace, kModule, "User is entitled to %s", app_key.c_str());
    response += ApplicationElement(app_key, session_id, client_protocols, reply);
  }
}

}  // namespace xmlapi

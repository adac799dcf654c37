#include "xmlapi/http/icon_resources.h"

#include <map>
#include <mutex>
#include <string>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Resource names to icon hashes, never pruned, so a name stays valid for as long as a client
// may have cached it. `names_by_hash` indexes the same entries by hash without regard to case.
struct IconResourceMap {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> hash_by_name;   // guarded by mutex
  std::map<std::string, std::string, std::less<>> names_by_hash;  // guarded by mutex
};

IconResourceMap& ResourceMap() {
  static IconResourceMap map;
  return map;
}

// The hash served under `resource_name`, empty when the name was never given out.
std::string FindIconHash(std::string_view resource_name) {
  IconResourceMap& map = ResourceMap();
  std::lock_guard lock(map.mutex);
  auto it = map.hash_by_name.find(resource_name);
  return it == map.hash_by_name.end() ? std::string() : it->second;
}

// The agent's icon, as Base64 PNG; false when the agent did not answer or reported an error.
bool FetchIconData(const std::string& icon_hash, CORE::corestring* icon_data) {
  CORE::PropertyBag icon;
  icon.add("ICONHASH", icon_hash);
  CORE::PropertyBag request;
  request.addBag("ICON", icon);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "GetIcons request bag:%s",
                 request.flattenForDisplay("\r\n").c_str());
  }
  CORE::PropertyBag reply;
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "GetIcons", request, reply);
  // An agent that did not handle the message sent no icon either: not a success.
  if (result != CORE::kRespHandled || reply.getError() != 0) return false;
  *icon_data = reply.getBag("ICON").get("ICONDATA");
  return true;
}

}  // namespace

CORE::corestring GetIconResourceName(std::string_view icon_hash) {
  IconResourceMap& map = ResourceMap();
  std::lock_guard lock(map.mutex);
  std::string hash(icon_hash);
  __SysMessage(kLogDebug, kModule, "Getting resourceName for iconHash %s", hash.c_str());
  std::string folded = FoldCase(icon_hash);
  auto existing = map.names_by_hash.find(folded);
  if (existing != map.names_by_hash.end()) {
    __SysMessage(kLogDebug, kModule, "Returning existing resourceName for iconHash %s - %s",
                 hash.c_str(), existing->second.c_str());
    return existing->second;
  }
  std::string name = std::string(kResourcePathPrefix) + "/icon/" + hash + ".png";
  map.hash_by_name.emplace(name, hash);
  map.names_by_hash.emplace(std::move(folded), name);
  __SysMessage(kLogTrace, kModule, "Returning new resourceName for iconHash %s - %s", hash.c_str(),
               name.c_str());
  return name;
}

int ProcessResourceRequest(std::string_view resource_name, const CORE::corestring& session_cookie,
                           std::string_view /*host*/, CORE::corestring* response_text) {
  int session_id = SessionGetID(session_cookie);
  if (session_id < 0 || !SessionIsAuthenticated(session_id)) return kHttpForbidden;
  std::string name(resource_name);
  __SysMessage(kLogDebug, kModule, "Getting resourceName %s", name.c_str());
  std::string icon_hash = FindIconHash(resource_name);
  if (icon_hash.empty()) {
    __SysMessage(kLogTrace, kModule, "Resource %s not found", name.c_str());
    return kHttpNotFound;
  }
  __SysMessage(kLogDebug, kModule, "iconHash is: %s", icon_hash.c_str());
  if (!SessionHasIconHash(session_id, icon_hash)) {
    __SysMessage(kLogTrace, kModule, "User with sessionId=%d is not entitled to Resource %s",
                 session_id, name.c_str());
    return kHttpNotFound;
  }
  if (!FetchIconData(icon_hash, response_text)) {
    __SysMessage(kLogWarn, kModule, "Resource %s not found", name.c_str());
    return kHttpNotFound;
  }
  return kHttpOk;
}

size_t IconResourceCount() {
  IconResourceMap& map = ResourceMap();
  std::lock_guard lock(map.mutex);
  return map.hash_by_name.size();
}

}  // namespace xmlapi

/*
 * Keeps one process-wide map from generated identifiers to published application keys. All client
 * sessions share it, guarded by a single mutex. GetApplicationDn searches the map by key and adds
 * an entry when none matches. GetApplicationKey resolves an identifier that a client sends back.
 */
#include "xmlapi/launch/application_ids.h"

#include <strings.h>

#include <map>
#include <mutex>
#include <string>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

constexpr const char* kApplicationsOu = ",OU=Applications,DC=vdi,DC=dakmere,DC=int";

// Identifiers to app keys; only grows, so an identifier once handed out stays valid.
struct ApplicationIdMap {
  std::mutex mutex;
  // Keyed by identifier with a transparent comparator, so GetApplicationKey can look up a
  // string_view directly. A lookup by app key, by contrast, scans every entry.
  std::map<std::string, std::string, std::less<>> key_by_dn;  // guarded by mutex
};

ApplicationIdMap& IdMap() {
  static ApplicationIdMap map;
  return map;
}

std::string NewApplicationDn() {
  std::string guid = CORE::corestring::newGuid();
  std::erase(guid, '-');
  return "cn=" + guid + kApplicationsOu;
}

bool SameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

CORE::corestring GetApplicationDn(std::string_view app_key) {
  ApplicationIdMap& map = IdMap();
  std::lock_guard lock(map.mutex);
  const std::string key(app_key);
  __SysMessage(kLogDebug, kModule, "Getting DN for appName %s", key.c_str());
  for (const auto& [dn, known_key] : map.key_by_dn) {
    // The match ignores case, so "Notepad" and "NOTEPAD" share one identifier. The entry keeps the
    // spelling it was first given, and GetApplicationKey returns that spelling.
    if (SameKey(known_key, key)) {
      __SysMessage(kLogDebug, kModule, "Returning existing DN for appName %s - %s", key.c_str(),
                   dn.c_str());
      return dn;
    }
  }
  std::string dn = NewApplicationDn();
  map.key_by_dn.emplace(dn, key);
  __SysMessage(kLogTrace, kModule, "Returning new DN for appName %s - %s", key.c_str(), dn.c_str());
  return dn;
}

CORE::corestring GetApplicationKey(std::string_view application_dn) {
  ApplicationIdMap& map = IdMap();
  std::lock_guard lock(map.mutex);
  auto it = map.key_by_dn.find(application_dn);
  return it == map.key_by_dn.end() ? std::string() : it->second;
}

}  // namespace xmlapi

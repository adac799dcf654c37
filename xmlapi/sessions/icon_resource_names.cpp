#include "xmlapi/sessions/icon_resource_names.h"

#include <map>
#include <mutex>
#include <string>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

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

CORE::corestring FindIconHashOfResource(std::string_view resource_name) {
  IconResourceMap& map = ResourceMap();
  std::lock_guard lock(map.mutex);
  auto it = map.hash_by_name.find(resource_name);
  return it == map.hash_by_name.end() ? std::string() : it->second;
}

size_t IconResourceCount() {
  IconResourceMap& map = ResourceMap();
  std::lock_guard lock(map.mutex);
  return map.hash_by_name.size();
}

}  // namespace xmlapi

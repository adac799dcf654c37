/*
 * Loads the mapping file once into an immutable map and publishes it through an atomic shared_ptr.
 * Each lookup loads its own reference, so a later Publish replaces the whole map while a lookup
 * already running keeps the map it loaded alive. A file that cannot be read still publishes an
 * empty map. MapClientTimeZone only reads the published map and never changes it.
 */
#include "xmlapi/support/time_zone_mapping.h"

#include <atomic>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/file_contents.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/support/time_zone_file.h"

namespace xmlapi {
namespace {

constexpr const char* kInstallPathValue = "HKLM\\Software\\Velmora\\Arvenna\\AgentInstallPath";
constexpr const char* kMappingFile = "bin/tzidToWindows.properties";

// Published whole once loaded, so request threads never see a half-filled map.
std::atomic<std::shared_ptr<const TimeZoneMap>> g_mapping{std::make_shared<const TimeZoneMap>()};

void Publish(TimeZoneMap map) {
  // Replaces the published map; earlier readers still hold their own shared_ptr to the old one.
  g_mapping.store(std::make_shared<const TimeZoneMap>(std::move(map)));
}

TimeZoneMap ReadMapping(const std::string& path) {
  std::string text;
  // A nonzero error logs a warning and returns an empty map, which LoadTimeZoneMapping still
  // publishes in place of the earlier mapping.
  if (uint32_t error = platform::ReadFileContents(path, &text)) {
    __SysMessage(kLogWarn, kModule, "Failed to open time zone mapping file \"%s\" error %s",
                 path.c_str(), platform::FormatError(error).c_str());
    return {};
  }
  std::vector<std::string> duplicates;
  TimeZoneMap map = ParseTimeZoneMapping(text, &duplicates);
  for (const std::string& line : duplicates) {
    __SysMessage(kLogWarn, kModule, "Duplicate TZID value present in mapping file - \"%s\"",
                 line.c_str());
  }
  __SysMessage(kLogInfo, kModule, "Processed %d time zone mapping entries from \"%s\" ",
               static_cast<int>(map.size()), path.c_str());
  return map;
}

}  // namespace

std::string TimeZoneMappingPath() {
  std::string folder = CORE::corestring().readRegistry(kInstallPathValue, "");
  // Only "/" is checked, so "C:\Agent" becomes "C:\Agent/bin/tzidToWindows.properties", and an
  // empty folder leaves the relative file name alone.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + kMappingFile;
}

void LoadTimeZoneMapping() {
  std::string path = TimeZoneMappingPath();
  __SysMessage(kLogTrace, kModule, "Opening time zone mapping file \"%s\" ", path.c_str());
  Publish(ReadMapping(path));
}

void MapClientTimeZone(CORE::PropertyBag* environment) {
  if (environment == nullptr) return;
  // A bag that already has a Windows_Timezone keeps it, and a bag without a TZID is left
  // unchanged.
  if (environment->contains("Windows_Timezone") || !environment->contains("TZID")) return;
  // The loaded reference keeps this map alive for the lookup even if another Publish runs at the
  // same time.
  std::shared_ptr<const TimeZoneMap> mapping = g_mapping.load();
  auto it = mapping->find(environment->get("TZID"));
  // An entry whose Windows name is empty adds nothing, just as an unknown identifier does.
  if (it == mapping->end() || it->second.empty()) return;
  environment->add("Windows_Timezone", it->second);
}

void ResetTimeZoneMappingForTest() { Publish({}); }

}  // namespace xmlapi

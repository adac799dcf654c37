/*
 * Answers the catalog queries from the scenario: ListApplications by executable path,
 * GetIconsForFile by file path, and GetIcons by icon hash across every file. Each lookup is a
 * linear scan. A miss is answered as handled with Windows error 2 in the reply, so the sender sees
 * a failed call rather than an unhandled message.
 */
#include "agent_codes.h"
#include "answers.h"
#include "tellbus/corestring.h"

namespace agentsim::answers {
namespace {

// Executables and files are Windows paths: their names compare without regard to case.
template <typename Value>
const Value* FindByPath(const std::map<std::string, Value>& map, std::string_view path) {
  for (const auto& [name, value] : map) {
    if (SameText(name, path)) return &value;
  }
  return nullptr;
}

const Icon* FindIconByHash(const Scenario& scenario, std::string_view hash) {
  // An empty hash never matches, not even an icon stored with an empty hash.
  if (hash.empty()) return nullptr;
  for (const auto& [file, icons] : scenario.icons) {
    for (const Icon& icon : icons) {
      // Hashes compare exactly; when two icons share a hash, the first in map order wins.
      if (icon.hash == hash) return &icon;
    }
  }
  return nullptr;
}

bool NoSuchFile(PropertyBag& reply) {
  // Returns true: the message counts as handled, and the bag error makes the framework answer with
  // result 1.
  reply.setError(kErrorFileNotFound, CORE::corestring::formatError(kErrorFileNotFound));
  return true;
}

PropertyBag ExtensionsBag(const Application& application) {
  PropertyBag extensions;
  for (const FileExtension& extension : application.extensions) {
    PropertyBag entry;
    entry.add("VALUE", extension.value);
    entry.add("FRIENDLYNAME", extension.friendly_name);
    extensions.addBag("EXTENSION", entry);
  }
  return extensions;
}

}  // namespace

bool ListApplications(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  const CORE::corestring executable = request.get("APPEXECUTABLE");
  const Application* application = FindByPath(machine.scenario.applications, executable);
  if (application == nullptr) return NoSuchFile(reply);
  PropertyBag description;
  description.add("APPVERSION", application->version);
  description.add("APPPUBLISHER", application->publisher);
  // Echoes the path as the request spelled it, not the scenario's key, which may differ in case.
  description.add("APPEXECUTABLE", executable);
  description.addBag("REGISTERED-EXTENSIONS", ExtensionsBag(*application));
  reply.addBag("APPLICATION", description);
  return true;
}

bool GetIconsForFile(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  const std::vector<Icon>* icons = FindByPath(machine.scenario.icons, request.get("PATH"));
  if (icons == nullptr) return NoSuchFile(reply);
  for (const Icon& icon : *icons) {
    PropertyBag entry;
    entry.add("width", icon.width);
    entry.add("height", icon.height);
    entry.add("iconhash", icon.hash);
    reply.addBag("icon", entry);
  }
  return true;
}

bool GetIcons(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  const CORE::corestring hash = request.getBag("ICON").get("ICONHASH");
  const Icon* icon = FindIconByHash(machine.scenario, hash);
  if (icon == nullptr) return NoSuchFile(reply);
  PropertyBag entry;
  entry.add("ICONHASH", hash);
  entry.add("ICONDATA", icon->data);
  reply.addBag("ICON", entry);
  return true;
}

}  // namespace agentsim::answers

/*
 * Decides whether a network adapter counts as connected. The adapter's interface row is read
 * first; a physical connector with a link is enough. Otherwise the adapter must be up and its
 * description must contain one of the fragments from ValidVirtualAdapters, matched as a substring
 * without regard to case. A row that cannot be read logs an error and counts as not present.
 */
#include "xmlapi/net/connector.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/net_adapters.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/net/valid_virtual_adapters.h"

namespace xmlapi {
namespace {

bool ContainsNoCase(std::string_view text, std::string_view fragment) {
  auto equal = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  };
  // std::search finds an empty fragment at the start of the text, so an empty fragment matches any
  // non-empty description.
  return std::search(text.begin(), text.end(), fragment.begin(), fragment.end(), equal) !=
         text.end();
}

bool IsValidVirtualAdapter(const std::string& description) {
  // The fragment list is fetched again on every call.
  auto fragments = ValidVirtualAdapters();
  return std::any_of(fragments.begin(), fragments.end(), [&](const std::string& fragment) {
    return ContainsNoCase(description, fragment);
  });
}

}  // namespace

bool IsConnectorPresent(uint32_t interface_index) {
  platform::InterfaceEntry entry;
  if (uint32_t error = platform::NetAdapters().GetEntry(interface_index, &entry)) {
    __SysMessage(kLogError, kModule, "IsConnectorPresent(): Cannot get interface entry %u: %s",
                 interface_index, platform::FormatError(error).c_str());
    return false;
  }
  // A physical connector is accepted without looking at the operational status or the description.
  if (entry.connector_present) return true;
  if (entry.oper_status != platform::OperStatus::kUp) return false;
  if (!IsValidVirtualAdapter(entry.description)) return false;
  __SysMessage(kLogTrace, kModule,
               "IsConnectorPresent(): (%u): desc=\"%s\": virtual adapter is Up, treating as "
               "connector present",
               interface_index, entry.description.c_str());
  return true;
}

}  // namespace xmlapi

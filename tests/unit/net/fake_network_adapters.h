#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/ip_address.h"
#include "platform/net_adapters.h"

namespace xmlapi::testing {

// One row of an adapter table: the adapter and whether its port has a link.
struct FakeAdapter {
  platform::Adapter adapter;
  // GetEntry copies this into InterfaceEntry::connector_present; List never reports it.
  bool connector_present = true;
  bool has_entry = true;  // false: reading its interface row fails
};

// Adapters from a table, listed in table order. Prefixes are handed out only when asked for,
// as the system walk does.
class FakeNetworkAdapters : public platform::NetworkAdapters {
 public:
  // A nonzero list_error makes every List call return it at once and leave the output vector
  // untouched; GetEntry is not affected.
  explicit FakeNetworkAdapters(std::vector<FakeAdapter> table, uint32_t list_error = 0)
      : table_(std::move(table)), list_error_(list_error) {}

  uint32_t List(bool with_prefixes, std::vector<platform::Adapter>* adapters) override {
    if (list_error_ != 0) return list_error_;
    adapters->clear();
    for (const FakeAdapter& row : table_) {
      adapters->push_back(row.adapter);
      // When prefixes are not requested, each copied adapter's prefix list is emptied, but its
      // unicast addresses stay.
      if (!with_prefixes) adapters->back().prefixes.clear();
    }
    return platform::kErrorSuccess;
  }

  uint32_t GetEntry(uint32_t index, platform::InterfaceEntry* entry) override {
    for (const FakeAdapter& row : table_) {
      // The first row with a matching index and has_entry set answers. A row with has_entry false
      // is skipped, so the lookup goes on to later rows or ends in the not-found error.
      if (row.adapter.index != index || !row.has_entry) continue;
      entry->index = index;
      entry->description = row.adapter.description;
      entry->type = row.adapter.type;
      entry->oper_status = row.adapter.oper_status;
      entry->connector_present = row.connector_present;
      return platform::kErrorSuccess;
    }
    return platform::kErrorFileNotFound;
  }

 private:
  std::vector<FakeAdapter> table_;
  uint32_t list_error_;
};

// The family is chosen from the text alone: any colon means IPv6, otherwise IPv4. A parse failure
// records a non-fatal test failure and returns the default-constructed address.
inline platform::IpAddress Ip(const std::string& text) {
  platform::IpAddress address;
  uint16_t family = text.find(':') != std::string::npos ? platform::kAfInet6 : platform::kAfInet;
  if (!platform::ParseIpAddress(text, family, &address)) ADD_FAILURE() << "bad address " << text;
  return address;
}

inline platform::UnicastAddress Address(const std::string& text, uint8_t prefix_length,
                                        platform::PrefixOrigin prefix,
                                        platform::SuffixOrigin suffix) {
  platform::UnicastAddress a;
  a.address = Ip(text);
  a.prefix_length = prefix_length;
  a.prefix_origin = prefix;
  a.suffix_origin = suffix;
  return a;
}

// The usual kinds of addresses.
inline platform::UnicastAddress Manual(const std::string& text, uint8_t length = 24) {
  return Address(text, length, platform::PrefixOrigin::kManual, platform::SuffixOrigin::kManual);
}
inline platform::UnicastAddress Dhcp6(const std::string& text) {
  return Address(text, 128, platform::PrefixOrigin::kDhcp, platform::SuffixOrigin::kDhcp);
}
inline platform::UnicastAddress Slaac(const std::string& text) {
  return Address(text, 64, platform::PrefixOrigin::kRouterAdvertisement,
                 platform::SuffixOrigin::kLinkLayerAddress);
}
inline platform::UnicastAddress SlaacRandom(const std::string& text) {
  return Address(text, 64, platform::PrefixOrigin::kRouterAdvertisement,
                 platform::SuffixOrigin::kRandom);
}

// A wired adapter that is up and has a link, with the prefixes its addresses imply.
inline FakeAdapter Nic(uint32_t index, std::vector<platform::UnicastAddress> addresses,
                       std::string description = "eth (e1000e)") {
  FakeAdapter row;
  row.adapter.index = index;
  row.adapter.name = "eth" + std::to_string(index);
  row.adapter.description = std::move(description);
  row.adapter.type = platform::IfType::kEthernet;
  row.adapter.oper_status = platform::OperStatus::kUp;
  for (const platform::UnicastAddress& a : addresses) {
    row.adapter.prefixes.push_back(
        {platform::MaskAddress(a.address, a.prefix_length), a.prefix_length});
    row.adapter.prefixes.push_back({a.address, static_cast<uint8_t>(a.address.Size() * 8)});
  }
  // The move happens only after the loop, because the loop still reads the addresses.
  row.adapter.unicast = std::move(addresses);
  return row;
}

// Variations of a row.
inline FakeAdapter OfType(FakeAdapter row, platform::IfType type) {
  row.adapter.type = type;
  return row;
}
inline FakeAdapter Down(FakeAdapter row) {
  row.adapter.oper_status = platform::OperStatus::kDown;
  return row;
}
inline FakeAdapter NoConnector(FakeAdapter row) {
  row.connector_present = false;
  return row;
}

}  // namespace xmlapi::testing

// The adapter walk of this machine runs and gives sane records; no address is assumed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/net_adapters.h"
#include "xmlapi/net/ip_address_filtered.h"

namespace {

TEST(SystemAdaptersTest, ListsTheMachinesAdapters) {
  auto system = platform::NewSystemNetworkAdapters();
  std::vector<platform::Adapter> adapters;
  ASSERT_EQ(system->List(true, &adapters), platform::kErrorSuccess);
  ASSERT_FALSE(adapters.empty()) << "at least the loopback interface";
  // Adapters must come in strictly increasing interface-index order, so no index may repeat.
  for (size_t i = 1; i < adapters.size(); ++i) {
    EXPECT_LT(adapters[i - 1].index, adapters[i].index) << "interface-index order";
  }
  bool loopback = false;
  for (const platform::Adapter& adapter : adapters) {
    SCOPED_TRACE(adapter.name);
    EXPECT_FALSE(adapter.name.empty());
    // rfind at position 0 is a prefix test: each description must begin with the adapter's name.
    EXPECT_EQ(adapter.description.rfind(adapter.name, 0), 0u);
    loopback |= adapter.type == platform::IfType::kSoftwareLoopback;
    for (const platform::UnicastAddress& a : adapter.unicast) {
      std::string text;
      EXPECT_EQ(platform::IpAddressToText(a.address, &text), platform::kErrorSuccess);
      // Address text must carry no zone suffix after a percent sign.
      EXPECT_EQ(text.find('%'), std::string::npos);
    }
    platform::InterfaceEntry entry;
    ASSERT_EQ(system->GetEntry(adapter.index, &entry), platform::kErrorSuccess);
    EXPECT_EQ(entry.type, adapter.type);
    if (adapter.type == platform::IfType::kSoftwareLoopback) {
      EXPECT_FALSE(entry.connector_present);
    }
  }
  EXPECT_TRUE(loopback);

  platform::InterfaceEntry entry;
  // An index that no interface has must give the not-found error.
  EXPECT_EQ(system->GetEntry(0xFFFFFF, &entry), platform::kErrorFileNotFound);
}

TEST(SystemAdaptersTest, SelectionRunsOverTheMachine) {
  // Whatever this machine has, the answer is an address text or empty, never a zone.
  xmlapi::AddressConfig config;
  // The setting only drives selection; the test accepts any result, including empty.
  config.ip_protocol_usage = "Dual6";
  std::string address = xmlapi::GetIpAddressFiltered(&config, 0);
  EXPECT_EQ(address.find('%'), std::string::npos);
}

}  // namespace

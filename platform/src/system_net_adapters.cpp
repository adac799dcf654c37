// The adapter walk of this machine: links from getifaddrs, addresses with their flags from the
// routing socket, type and link state from sysfs.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "address_origin.h"
#include "errno_error.h"
#include "netlink_addresses.h"
#include "platform/net_adapters.h"
#include "sysfs_interface.h"

namespace platform {
namespace {

constexpr const char* kSysfsNet = "/sys/class/net";

// One link as getifaddrs lists it.
struct Link {
  std::string name;
  unsigned flags = 0;
  std::vector<uint8_t> link_layer;
};

// Links by interface index.
uint32_t ListLinks(std::map<uint32_t, Link>* links) {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return internal::ErrorFromErrno(errno);
  for (ifaddrs* it = head; it != nullptr; it = it->ifa_next) {
    // getifaddrs lists each address as its own entry; only the AF_PACKET entry carries the link's
    // index, flags and hardware address, so one entry is kept per link.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    // operator[] makes the entry on first sight; a later entry with the same index overwrites it.
    Link& link = (*links)[static_cast<uint32_t>(ll->sll_ifindex)];
    link.name = it->ifa_name;
    link.flags = it->ifa_flags;
    // sll_addr holds 8 bytes, so a longer reported length is capped there.
    link.link_layer.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, 8));
  }
  freeifaddrs(head);
  return kErrorSuccess;
}

void AddPrefix(const IpAddress& address, unsigned length, std::vector<AdapterPrefix>* prefixes) {
  AdapterPrefix prefix{MaskAddress(address, length), static_cast<uint8_t>(length)};
  // Duplicates are skipped, so two addresses in one network add that network once.
  bool known = std::any_of(prefixes->begin(), prefixes->end(), [&](const AdapterPrefix& p) {
    return p.address == prefix.address && p.length == prefix.length;
  });
  if (!known) prefixes->push_back(prefix);
}

// Each address gives its network and itself as a host prefix.
void AddPrefixesOf(const UnicastAddress& a, std::vector<AdapterPrefix>* prefixes) {
  AddPrefix(a.address, a.prefix_length, prefixes);
  // Size() is in bytes, so the host prefix is /32 for IPv4 and /128 for IPv6.
  AddPrefix(a.address, static_cast<unsigned>(a.address.Size() * 8), prefixes);
}

Adapter MakeAdapter(uint32_t index, const Link& link) {
  internal::SysfsInterface facts = internal::ReadSysfsInterface(kSysfsNet, link.name, link.flags);
  Adapter adapter;
  adapter.index = index;
  adapter.name = link.name;
  adapter.description = facts.description;
  adapter.type = facts.type;
  adapter.oper_status = facts.oper_status;
  return adapter;
}

class SystemNetworkAdapters : public NetworkAdapters {
 public:
  uint32_t List(bool with_prefixes, std::vector<Adapter>* adapters) override {
    try {
      return ListOrThrow(with_prefixes, adapters);
    } catch (const std::bad_alloc&) {
      return kErrorNotEnoughMemory;
    }
  }

  uint32_t GetEntry(uint32_t index, InterfaceEntry* entry) override {
    try {
      std::map<uint32_t, Link> links;
      // Every link is listed to find one index; an index absent from getifaddrs gives
      // kErrorFileNotFound.
      if (uint32_t error = ListLinks(&links)) return error;
      auto it = links.find(index);
      if (it == links.end()) return kErrorFileNotFound;
      internal::SysfsInterface facts =
          internal::ReadSysfsInterface(kSysfsNet, it->second.name, it->second.flags);
      entry->index = index;
      entry->description = facts.description;
      entry->type = facts.type;
      entry->oper_status = facts.oper_status;
      // A connector is reported only for a device-backed interface whose carrier is up.
      entry->connector_present = facts.physical && facts.carrier;
      return kErrorSuccess;
    } catch (const std::bad_alloc&) {
      return kErrorNotEnoughMemory;
    }
  }

 private:
  static uint32_t ListOrThrow(bool with_prefixes, std::vector<Adapter>* adapters) {
    std::map<uint32_t, Link> links;
    if (uint32_t error = ListLinks(&links)) return error;
    std::vector<internal::KernelAddress> addresses;
    // Links and addresses come from two separate reads, so they can disagree about which
    // interfaces exist.
    if (uint32_t error = internal::DumpKernelAddresses(&addresses)) return error;
    std::map<uint32_t, Adapter> by_index;
    for (const auto& [index, link] : links) by_index.emplace(index, MakeAdapter(index, link));
    for (const internal::KernelAddress& k : addresses) {
      auto it = by_index.find(k.index);
      if (it == by_index.end()) continue;  // a link that appeared between the two reads
      // k.index is in by_index, which was built from links, so operator[] finds an existing entry
      // and inserts nothing.
      UnicastAddress address = internal::DescribeAddress(k, links[k.index].link_layer);
      if (with_prefixes) AddPrefixesOf(address, &it->second.prefixes);
      it->second.unicast.push_back(address);
    }
    // The caller's vector is replaced only after both reads succeeded; walking the map yields the
    // adapters sorted by index.
    adapters->clear();
    for (auto& [index, adapter] : by_index) adapters->push_back(std::move(adapter));
    return kErrorSuccess;
  }
};

}  // namespace

std::shared_ptr<NetworkAdapters> NewSystemNetworkAdapters() {
  return std::make_shared<SystemNetworkAdapters>();
}

}  // namespace platform

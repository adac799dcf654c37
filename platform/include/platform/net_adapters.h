#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ip_address.h"

namespace platform {

// Interface types, numbered as the IANA ifType registry numbers them.
enum class IfType : uint32_t {
  kOther = 1,
  kEthernet = 6,
  kPpp = 23,
  kSoftwareLoopback = 24,
  kIeee80211 = 71,
  kTunnel = 131,
};

// Operational status of an interface, numbered as ifOperStatus.
enum class OperStatus : uint32_t {
  kUp = 1,
  kDown = 2,
  kTesting = 3,
  kUnknown = 4,
  kDormant = 5,
  kNotPresent = 6,
  kLowerLayerDown = 7,
};

// Where the network part of an address came from.
enum class PrefixOrigin : uint32_t {
  kOther = 0,
  kManual = 1,
  kWellKnown = 2,
  kDhcp = 3,
  kRouterAdvertisement = 4,
};

// Where the host part of an address came from.
enum class SuffixOrigin : uint32_t {
  kOther = 0,
  kManual = 1,
  kWellKnown = 2,
  kDhcp = 3,
  kLinkLayerAddress = 4,
  kRandom = 5,
};

// The duplicate-address detection state of an address; only kPreferred is fit for use.
enum class DadState : uint32_t {
  kInvalid = 0,
  kTentative = 1,
  kDuplicate = 2,
  kDeprecated = 3,
  kPreferred = 4,
};

// One unicast address of an adapter.
struct UnicastAddress {
  IpAddress address;
  uint8_t prefix_length = 0;  // length of the on-link prefix
  PrefixOrigin prefix_origin = PrefixOrigin::kOther;
  SuffixOrigin suffix_origin = SuffixOrigin::kOther;
  DadState dad_state = DadState::kPreferred;
  bool transient = false;    // not meant for ordinary use as a source address
  bool dns_eligible = true;  // may be published for the machine (temporary addresses are not)
};

// One on-link prefix of an adapter: a network (address with host bits zero and its length) or
// one of the adapter's own addresses with the full length.
struct AdapterPrefix {
  IpAddress address;
  uint8_t length = 0;
};

// One network adapter with its addresses.
struct Adapter {
  uint32_t index = 0;       // interface index
  std::string name;         // kernel name, e.g. "eth0"
  std::string description;  // name and driver (or device kind), e.g. "eth0 (e1000e)"
  IfType type = IfType::kOther;
  OperStatus oper_status = OperStatus::kDown;
  std::vector<UnicastAddress> unicast;  // in the order the system lists them
  std::vector<AdapterPrefix> prefixes;  // only when asked for
};

// The interface row of one adapter.
struct InterfaceEntry {
  uint32_t index = 0;
  std::string description;
  IfType type = IfType::kOther;
  OperStatus oper_status = OperStatus::kDown;
  // A physical port with a link: a device of its own (not a software interface) with carrier.
  bool connector_present = false;
};

// The machine's network adapters. Safe to call from many threads at once.
class NetworkAdapters {
 public:
  virtual ~NetworkAdapters() = default;

  // Every adapter, loopback included, in interface-index order, with its unicast addresses
  // (no anycast or multicast) and, when `with_prefixes`, its on-link prefixes. Returns 0 or a
  // Windows error number (kErrorNotEnoughMemory when memory ran out).
  virtual uint32_t List(bool with_prefixes, std::vector<Adapter>* adapters) = 0;

  // The row of the interface `index`; kErrorFileNotFound when there is no such interface.
  virtual uint32_t GetEntry(uint32_t index, InterfaceEntry* entry) = 0;
};

// The adapters of this machine, read from the kernel at every call.
std::shared_ptr<NetworkAdapters> NewSystemNetworkAdapters();

// The adapters this process uses: the system's until SetNetworkAdapters() replaces them.
NetworkAdapters& NetAdapters();
// Replaces the process's adapters (tests feed a table); nullptr restores the system's. A
// replaced instance is kept alive, so references handed out earlier stay valid.
void SetNetworkAdapters(std::shared_ptr<NetworkAdapters> adapters);

}  // namespace platform

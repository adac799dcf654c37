/*
 * Builds a SysfsInterface from the small files in one interface's sysfs directory. The hardware
 * type number picks the IfType, operstate picks the OperStatus, with the IFF_* flags used when the
 * word is not recognized. The carrier file and the device link give the link and physical facts,
 * and the driver symlink or uevent supplies the kind added to the description. A missing file
 * reads as an empty string or as false.
 */
#include "sysfs_interface.h"

#include <net/if.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace platform::internal {
namespace {

namespace fs = std::filesystem;

// Hardware types of /sys/class/net/<if>/type (ARPHRD_*).
enum : int {
  kArpEther = 1,
  kArpPpp = 512,
  kArpTunnel = 768,
  kArpTunnel6 = 769,
  kArpLoopback = 772,
  kArpSit = 776,
  kArpIpGre = 778,
  kArpIp6Gre = 823,
  kArpNone = 65534,
};

// The first line of a small sysfs file; empty when it cannot be read (carrier of a down link).
std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

IfType TypeOf(const fs::path& dir) {
  int arp_type = 0;
  try {
    // stoi throws on an empty or non-numeric line and on overflow; all of these become kOther.
    arp_type = std::stoi(ReadLine(dir / "type"));
  } catch (const std::exception&) {
    return IfType::kOther;
  }
  switch (arp_type) {
    case kArpEther:
      // Wireless devices also report the Ethernet hardware type; a wireless or phy80211 entry
      // tells them apart.
      return Exists(dir / "wireless") || Exists(dir / "phy80211") ? IfType::kIeee80211
                                                                  : IfType::kEthernet;
    case kArpLoopback:
      return IfType::kSoftwareLoopback;
    case kArpPpp:
      return IfType::kPpp;
    case kArpTunnel:
    case kArpTunnel6:
    case kArpSit:
    case kArpIpGre:
    case kArpIp6Gre:
    case kArpNone:
      return IfType::kTunnel;
    default:
      return IfType::kOther;
  }
}

OperStatus OperStatusOf(const std::string& state, unsigned flags) {
  if (state == "up") return OperStatus::kUp;
  if (state == "down") return OperStatus::kDown;
  if (state == "testing") return OperStatus::kTesting;
  if (state == "dormant") return OperStatus::kDormant;
  if (state == "notpresent") return OperStatus::kNotPresent;
  if (state == "lowerlayerdown") return OperStatus::kLowerLayerDown;
  // Reached for "unknown", an empty read or any other word.
  if ((flags & IFF_UP) && (flags & IFF_RUNNING)) return OperStatus::kUp;
  return OperStatus::kUnknown;
}

// The driver's name for a device interface, else the kind the kernel gives in uevent.
std::string KindOf(const fs::path& dir) {
  std::error_code ec;
  fs::path driver = fs::read_symlink(dir / "device" / "driver", ec);
  // For a driver link ending in .../drivers/e1000e the kind is "e1000e"; interfaces with no device
  // link fall through to uevent.
  if (!ec && !driver.filename().empty()) return driver.filename().string();
  std::ifstream uevent(dir / "uevent");
  std::string line;
  while (std::getline(uevent, line)) {
    // rfind at position 0 tests for the prefix; 8 is the length of "DEVTYPE=", so "DEVTYPE=bridge"
    // gives "bridge".
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  }
  return "";
}

}  // namespace

SysfsInterface ReadSysfsInterface(const std::string& root, const std::string& name,
                                  unsigned interface_flags) {
  fs::path dir = fs::path(root) / name;
  SysfsInterface out;
  out.type = TypeOf(dir);
  out.oper_status = OperStatusOf(ReadLine(dir / "operstate"), interface_flags);
  // Only an exact "1" counts; an unreadable carrier file reads as empty and so as false.
  out.carrier = ReadLine(dir / "carrier") == "1";
  out.physical = Exists(dir / "device");
  std::string kind = KindOf(dir);
  out.description = kind.empty() ? name : name + " (" + kind + ")";
  return out;
}

}  // namespace platform::internal

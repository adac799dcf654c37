// Graphics adapters from the kernel's DRM class: /sys/class/drm/cardN (connectors such as
// card0-HDMI-A-1 are skipped) with the PCI ids and driver of the device behind it.
#include "platform/graphics_adapter.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr char kDrmClass[] = "/sys/class/drm";

std::string FirstLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool IsCard(const std::string& name) {
  return name.rfind("card", 0) == 0 && name.find('-') == std::string::npos;
}

GraphicsAdapter ReadAdapter(const fs::path& card) {
  std::error_code ignored;
  const fs::path device = card / "device";
  GraphicsAdapter adapter;
  adapter.name = card.filename().string();
  adapter.vendor_id = FirstLine(device / "vendor");
  adapter.device_id = FirstLine(device / "device");
  adapter.driver = fs::read_symlink(device / "driver", ignored).filename().string();
  return adapter;
}

}  // namespace

std::vector<GraphicsAdapter> ListGraphicsAdapters() {
  std::vector<GraphicsAdapter> adapters;
  std::error_code error;
  for (fs::directory_iterator it(kDrmClass, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsCard(name)) adapters.push_back(ReadAdapter(it->path()));
  }
  return adapters;
}

}  // namespace platform

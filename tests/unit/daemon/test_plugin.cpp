// A plug-in for tellbusd's tests: it appends what the daemon hands it to a journal file.
//
// Parameters: journal=FILE (required), name=NAME (labels its lines, default "plugin"),
// reg=HKLM\...\Value (its registry text is journalled), fail_init=1 (PluginInit fails).
// Lines: "NAME param KEY=VALUE" for each parameter in order, "NAME reg=TEXT", then "NAME init"
// once started; "NAME exit" from PluginExit.

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "tellbus/corestring.h"
#include "tellbus/plugin_api.h"
#include "tellbus/property_bag.h"

namespace {

CORE::PropertyBag& Params() {
  static CORE::PropertyBag* const params = new CORE::PropertyBag();
  return *params;
}

// One write per line, so a reader never sees half a line.
void Journal(const std::string& text) {
  const std::string path = Params().get("journal");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = Params().get("name", "plugin") + " " + text + "\n";
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

}  // namespace

TELLBUS_PLUGIN_EXPORT bool PluginParams(CORE::PropertyBag* params) {
  Params() = *params;
  return Params().contains("journal");
}

TELLBUS_PLUGIN_EXPORT bool PluginInit(void* /*host_args*/) {
  for (size_t i = 0; i < Params().size(); ++i) {
    Journal("param " + Params().getName(i) + "=" + Params().get(i));
  }
  if (Params().contains("reg")) {
    Journal("reg=" + CORE::corestring().readRegistry(Params().get("reg"), "<absent>"));
  }
  if (Params().get("fail_init") == "1") return false;
  Journal("init");
  return true;
}

TELLBUS_PLUGIN_EXPORT void PluginExit() { Journal("exit"); }

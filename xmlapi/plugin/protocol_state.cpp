#include "xmlapi/plugin/protocol_state.h"

#include <mutex>

namespace xmlapi {
namespace {

std::mutex g_mutex;
std::shared_ptr<ManualResetEvent> g_close_server;  // guarded by g_mutex
std::shared_ptr<ManualResetEvent> g_shutdown;      // guarded by g_mutex

}  // namespace

std::shared_ptr<ManualResetEvent> CloseServerEvent() {
  std::lock_guard lock(g_mutex);
  return g_close_server;
}

std::shared_ptr<ManualResetEvent> XmlApiShutdownEvent() {
  std::lock_guard lock(g_mutex);
  return g_shutdown;
}

void SetCloseServerEvent(std::shared_ptr<ManualResetEvent> event) {
  std::lock_guard lock(g_mutex);
  g_close_server = std::move(event);
}

void SetXmlApiShutdownEvent(std::shared_ptr<ManualResetEvent> event) {
  std::lock_guard lock(g_mutex);
  g_shutdown = std::move(event);
}

corethreadgroup& ProtocolThreadGroup() {
  // Never destroyed: a thread leaving the group late must not find it gone.
  static corethreadgroup* const group = new corethreadgroup;
  return *group;
}

}  // namespace xmlapi

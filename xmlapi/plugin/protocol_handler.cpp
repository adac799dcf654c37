/*
 * Starts and stops the protocol handler. Start creates both shutdown events first, then runs the
 * set-up steps, which log their own failures, and starts the threads last so they find the
 * settings and events in place. Stop signals the events, waits for the handler's group and only
 * then clears them.
 */
#include "xmlapi/plugin/protocol_handler.h"

#include <memory>
#include <new>

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/cert/server_certificate.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/plugin/direct_connection_group.h"
#include "xmlapi/plugin/graphics_adapter_log.h"
#include "xmlapi/plugin/protocol_settings.h"
#include "xmlapi/plugin/protocol_state.h"
#include "xmlapi/plugin/protocol_threads.h"
#include "xmlapi/support/time_zone_mapping.h"

namespace xmlapi {
namespace {

// A new, unset event; null (logged) when it cannot be made.
std::shared_ptr<ManualResetEvent> CreateEvent(const char* name) {
  try {
    return std::make_shared<ManualResetEvent>();
  } catch (const std::bad_alloc&) {
    __SysMessage(kLogError, kModule, "%s cannot create %s event", kProtocolHandlerName, name);
    return nullptr;
  }
}

bool CreateEvents() {
  std::shared_ptr<ManualResetEvent> close_server = CreateEvent("closeServer");
  if (!close_server) return false;
  // The close event is stored before the shutdown event is made, so a failure there leaves only
  // the first set; Stop copes with either being null.
  SetCloseServerEvent(std::move(close_server));
  std::shared_ptr<ManualResetEvent> shutdown = CreateEvent("XMLAPIShutdownEvent");
  if (!shutdown) return false;
  SetXmlApiShutdownEvent(std::move(shutdown));
  return true;
}

// After a failed or skipped start an event can be null, so Stop must not signal blindly.
void SignalIfCreated(const std::shared_ptr<ManualResetEvent>& event) {
  if (event) event->Set();
}

}  // namespace

bool StartProtocolHandler() {
  __SysMessage(kLogTrace, kModule, "%s starting", kProtocolHandlerName);
  if (!CreateEvents()) return false;
  LogGraphicsAdapters();
  EnsureDirectConnectionGroup();
  SetSettings(ReadProtocolSettings());
  CheckServerCertificate();
  LoadTimeZoneMapping();
  StartProtocolThreads();
  return true;
}

void StopProtocolHandler() {
  __SysMessage(kLogTrace, kModule, "%s stopping", kProtocolHandlerName);
  SignalIfCreated(CloseServerEvent());
  SignalIfCreated(XmlApiShutdownEvent());
  // Threads hold their own references to the events, so clearing them after this wait cannot pull
  // an event from under a running thread.
  ProtocolThreadGroup().Wait(CORE::kWaitForever);
  SetCloseServerEvent(nullptr);
  SetXmlApiShutdownEvent(nullptr);
  __SysMessage(kLogTrace, kModule, "%s stopped", kProtocolHandlerName);
}

}  // namespace xmlapi

/*
 * Starts the handler's three threads from a table, each in the handler's thread group, and logs
 * each start or failure. Each thread body takes its own reference to the event it watches and
 * passes it to its loop; when that event is null, because the handler is not started, the body
 * returns at once. The table's order is the start order.
 */
#include "xmlapi/plugin/protocol_threads.h"

#include <memory>

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/cert/certificate_poll.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/http/web_server.h"
#include "xmlapi/plugin/corerun.h"
#include "xmlapi/plugin/protocol_handler.h"
#include "xmlapi/plugin/protocol_state.h"
#include "xmlapi/sessions/session_poll.h"

namespace xmlapi {

namespace {

void CertificatePollMain(void* /*argument*/) {
  if (std::shared_ptr<ManualResetEvent> shutdown = XmlApiShutdownEvent()) {
    ServerCertificatePollThread(*shutdown);
  }
}

void SessionPollMain(void* /*argument*/) {
  if (std::shared_ptr<ManualResetEvent> shutdown = XmlApiShutdownEvent()) {
    SessionPollThread(*shutdown);
  }
}

void WebServerMain(void* /*argument*/) {
  if (std::shared_ptr<ManualResetEvent> close_server = CloseServerEvent()) {
    // The port and certificate flag are read when the thread begins, which is why the settings
    // must be set before the threads start.
    WebServerThread(Settings().https_port, Settings().x509_ssl_cert_auth, *close_server);
  }
  // Logged even when no close event was found and the server never ran.
  __SysMessage(kLogTrace, kModule, "WebServerThread stopping");
}

// One row per thread: its body, its name and the two log formats used for the start result.
struct ProtocolThread {
  corerunfunction body;
  const char* name;
  const char* started;  // trace, with the handler's name
  const char* failed;   // warning, with the handler's name and the error text
};

constexpr ProtocolThread kThreads[] = {
    {CertificatePollMain, kCertPollThreadName, "%s SSL Server Cert Poll thread started",
     "%s failed to start SSL Server Cert Poll thread - %s"},
    {SessionPollMain, kSessionPollThreadName, "%s Session Poll thread started",
     "%s failed to start Session Poll thread - %s"},
    {WebServerMain, kWebServerThreadName, "%s Web Server thread started",
     "%s Web Server thread failed to start - %s"},
};

void StartOne(const ProtocolThread& thread) {
  // A non-zero result is a system error number, turned into text for the warning; the thread is
  // not retried.
  const uint32_t error = StartThread(thread.body, nullptr, thread.name, &ProtocolThreadGroup());
  if (error == 0) {
    __SysMessage(kLogTrace, kModule, thread.started, kProtocolHandlerName);
  } else {
    __SysMessage(kLogWarn, kModule, thread.failed, kProtocolHandlerName,
                 CORE::corestring::formatError(error).c_str());
  }
}

}  // namespace

void StartProtocolThreads() {
  for (const ProtocolThread& thread : kThreads) StartOne(thread);
}

}  // namespace xmlapi

/*
 * Runs CheckServerCertificate once per poll interval until shutdown is signalled. The interval
 * sits in an atomic, so a test can change it while the thread runs.
 */
#include "xmlapi/cert/certificate_poll.h"

#include <atomic>

#include "tellbus/log.h"
#include "xmlapi/cert/server_certificate.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

namespace {

std::atomic<int64_t> g_poll_ms{kServerCertificatePollMs};

}  // namespace

void ServerCertificatePollThread(ManualResetEvent& shutdown) {
  while (!shutdown.WaitFor(g_poll_ms.load())) CheckServerCertificate();
  __SysMessage(kLogTrace, kModule, "SSL Server certificate poll thread stopping");
}

void SetServerCertificatePollMsForTest(int64_t milliseconds) {
  // Negative values restore the default as well.
  g_poll_ms.store(milliseconds > 0 ? milliseconds : kServerCertificatePollMs);
}

}  // namespace xmlapi

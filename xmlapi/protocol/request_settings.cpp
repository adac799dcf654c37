/*
 * Reads two boolean switches from the plug-in's settings. The XML tracing switch goes to the
 * redaction module, and the disconnect switch is kept here for SkipDisconnectSession.
 */
#include "xmlapi/protocol/request_settings.h"

#include <atomic>

#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/protocol/redaction.h"

namespace xmlapi {
namespace {

std::atomic<bool> g_skip_disconnect_session{false};

bool ReadSwitch(const char* name) { return ReadXmlApiSettingPlain(name, "false").toBool(); }

}  // namespace

void ReadRequestSettings() {
  SetTraceBrokerXml(ReadSwitch("traceBrokerXML"));
  g_skip_disconnect_session.store(ReadSwitch("skipDisconnectSession"), std::memory_order_relaxed);
}

bool SkipDisconnectSession() { return g_skip_disconnect_session.load(std::memory_order_relaxed); }

}  // namespace xmlapi

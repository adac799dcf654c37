#pragma once

// What the protocol handler shares with the threads it starts: the two shutdown events and the
// group of its threads.

#include <memory>

#include "xmlapi/framework/event.h"
#include "xmlapi/plugin/corethreadgroup.h"

namespace xmlapi {

// The `closeServer` and `XMLAPIShutdownEvent` events while the handler is started, else null.
// Threads take their own reference, so a thread never sees an event vanish under it.
std::shared_ptr<ManualResetEvent> CloseServerEvent();
std::shared_ptr<ManualResetEvent> XmlApiShutdownEvent();
void SetCloseServerEvent(std::shared_ptr<ManualResetEvent> event);
void SetXmlApiShutdownEvent(std::shared_ptr<ManualResetEvent> event);

// The process-wide group of the handler's threads.
corethreadgroup& ProtocolThreadGroup();

}  // namespace xmlapi

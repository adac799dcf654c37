#pragma once

#include "machine_state.h"
#include "tellbus/property_bag.h"

// The answers of the simulated agent's workers, one per message. Each reads the request, may
// change the machine and fills the reply; false means "not handled". A reply that carries a bag
// error is answered with result 1 by the framework.
namespace agentsim::answers {

using CORE::PropertyBag;

// "DesktopManager": the session list and session starts.
bool ListSessions(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool StartSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool StartShadowSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply);

// "DesktopManager": orders on existing sessions.
bool StartProcess(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool LogoutSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool DisconnectSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool UnlockSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply);

// "DesktopManager": published applications and their icons.
bool ListApplications(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool GetIconsForFile(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool GetIcons(MachineState& machine, const PropertyBag& request, PropertyBag& reply);

// "DesktopManager": the plug-in's notification queue and its answers to notifications.
bool NotifyQueueAdd(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool NotifyQueueRemove(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool Acknowledge(MachineState& machine, const PropertyBag& request, PropertyBag& reply);

// "WinAuth": the machine's principal name and the scripted security exchanges.
bool GetAccountNames(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool ProcessServerContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool ProcessClientContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool ConvertToUserContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool GetUserInfo(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool ReleaseUserContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool Decrypt(MachineState& machine, const PropertyBag& request, PropertyBag& reply);
bool CloseSecurityContext(MachineState& machine, const PropertyBag& request, PropertyBag& reply);

}  // namespace agentsim::answers

#pragma once

#include <set>

#include "tellbus/corestring.h"
#include "xmlapi/notify/publish_session_message.h"

namespace xmlapi {

// Event "COLLABORATIONSTATECHANGE": the owner of a remote session invited collaborators, or
// withdrew them. Records the shadow session id and the collaborators' SIDs in the client session
// that started the remote session (its desktop offer for "SESSIONTYPE" "DESKTOP", the default,
// else its application offer); nothing when no client session has the connection id.
void HandleCollaborationChange(const SessionNotification& notification);

// The distinct SIDs of a ";"-separated list, sorted; empty pieces name nobody and are left out.
std::set<CORE::corestring> SplitCollaboratorSids(const CORE::corestring& list);

}  // namespace xmlapi

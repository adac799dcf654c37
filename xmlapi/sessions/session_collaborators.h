#pragma once

// Collaboration (shadow) offers kept per client session: for the owner's desktop session and for
// the owner's application session, the shadow session id, its display name and the collaborators
// allowed in, as the agent reports them.

#include <string_view>
#include <vector>

#include "tellbus/corestring.h"
#include "xmlapi/sessions/shadow_entry.h"

namespace xmlapi {

// Replaces the collaborators of the session's desktop offer (session type "DESKTOP", any case)
// or application offer (any other type). An empty shadow session id withdraws the offer's name;
// the name, once made, is kept while the offer stays. Only a signed-in session takes offers.
void SessionSetCollaborators(int session_id, const CORE::corestring& session_type,
                             const std::vector<CORE::corestring>& collaborator_sids,
                             const CORE::corestring& shadow_session_id,
                             const CORE::corestring& owner_full_name);

// The entry that lets `user_sid` into `shadow_session_id`, from the first signed-in session
// offering it. False (and logged) when there is none or an argument is empty.
bool SessionLookupShadowSessionUser(const CORE::corestring& shadow_session_id,
                                    const CORE::corestring& user_sid, ShadowEntry* entry);

// The SID of the user who offers `entry`, read together with the check that the owner's row is
// still signed in and still lets the entry's collaborator into that shadow session id; empty
// when it no longer does (the row was freed, perhaps taken by another client, or the offer
// changed since the entry was looked up).
CORE::corestring SessionGetShadowOwnerSid(const ShadowEntry& entry);

// Every offer open to `user_sid`: signed-in sessions in row order, desktop before application.
std::vector<ShadowEntry> SessionListShadowEntries(const CORE::corestring& user_sid);

// Whether the machine is a Remote Desktop Session Host decides the wording of shadow names.
// The start-up code installs the cached role test here; until then the machine facts in the
// registry are read.
using RemoteDesktopSessionHostTest = bool (*)();
void SessionSetRemoteDesktopSessionHostTest(RemoteDesktopSessionHostTest test);

}  // namespace xmlapi

/*
 * Keeps two collaboration offers on each signed-in row, one for the desktop and one for the
 * application. Each offer has a shadow session id, a display name and a map from collaborator SID
 * to ShadowEntry, all guarded by the session table mutex. SessionSetCollaborators rewrites one
 * offer from the agent's report. The lookups scan signed-in rows and match an offer by its shadow
 * session id and the collaborator's SID. SessionGetShadowOwnerSid checks an earlier entry again
 * against the row as it is now, because the row may have changed in between. The wording of a name
 * depends on whether the machine is a session host, decided by an installed test or by a registry
 * value.
 */
#include "xmlapi/sessions/session_collaborators.h"

#include <atomic>
#include <mutex>
#include <string>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

using CORE::corestring;
using internal::CollaboratorMap;
using internal::RowAt;
using internal::Rows;
using internal::SessionRow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kDesktopSessionType = "DESKTOP";
constexpr const char* kRdshMachineFact = "HKLM\\SYSTEM\\Platform\\RemoteDesktopSessionHost";

// A missing registry value reads as "false", so the machine counts as not being a session host.
bool ReadRdshMachineFact() { return corestring().readRegistry(kRdshMachineFact, "false").toBool(); }

// Kept atomic so the store at start-up and the loads from request threads need no lock; it stays
// null until a test is installed.
std::atomic<RemoteDesktopSessionHostTest> rdsh_test{nullptr};

bool IsSessionHost() {
  RemoteDesktopSessionHostTest test = rdsh_test.load();
  return test != nullptr ? test() : ReadRdshMachineFact();
}

// One of a row's two offers.
struct Offer {
  corestring* shadow_session_id;
  corestring* shadow_name;
  CollaboratorMap* collaborators;
};

// The pointers point into `row` and are valid only while that row is held under the table lock.
Offer DesktopOffer(SessionRow& row) {
  return {&row.desktop_shadow_session_id, &row.desktop_shadow_name, &row.desktop_collaborators};
}

Offer ApplicationOffer(SessionRow& row) {
  return {&row.application_shadow_session_id, &row.application_shadow_name,
          &row.application_collaborators};
}

corestring MakeShadowName(int session_id, const corestring& owner_full_name, bool desktop) {
  corestring owner = owner_full_name;
  if (owner.empty()) owner = SessionGetDomain(session_id) + "\\" + SessionGetUserName(session_id);
  corestring name;
  // A session host names the kind of session, as in "...'s Collaborative Desktop Session"; other
  // machines leave the kind out.
  if (IsSessionHost()) {
    name.printf("%s's Collaborative %s Session", owner.c_str(),
                desktop ? "Desktop" : "Application");
  } else {
    name.printf("%s's Collaborative Session", owner.c_str());
  }
  return name;
}

// Client text as a log line may carry it: kept on the line it belongs to.
std::string OnOneLine(const corestring& text) {
  std::string shown(text);
  for (char& c : shown) {
    // The shadow session id comes from the client, so CR and LF are replaced to keep it on one log
    // line.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return shown;
}

const ShadowEntry* FindIn(const CollaboratorMap& collaborators, const corestring& user_sid) {
  auto it = collaborators.find(user_sid);
  return it == collaborators.end() ? nullptr : &it->second;
}

// The entry for `user_sid` in the offer of `row` whose id is `shadow_session_id`, or null.
const ShadowEntry* FindOffered(const SessionRow& row, const corestring& shadow_session_id,
                               const corestring& user_sid) {
  // The desktop offer is checked first, so if both offers carry the same id, the desktop map
  // decides.
  if (row.desktop_shadow_session_id == shadow_session_id) {
    return FindIn(row.desktop_collaborators, user_sid);
  }
  if (row.application_shadow_session_id == shadow_session_id) {
    return FindIn(row.application_collaborators, user_sid);
  }
  return nullptr;
}

void AppendIfOffered(const corestring& shadow_session_id, const CollaboratorMap& collaborators,
                     const corestring& user_sid, std::vector<ShadowEntry>* entries) {
  // SessionSetCollaborators still fills the map when the id is empty, so this check is what keeps
  // those entries out of the list.
  if (shadow_session_id.empty()) return;
  const ShadowEntry* entry = FindIn(collaborators, user_sid);
  if (entry != nullptr) entries->push_back(*entry);
}

}  // namespace

void SessionSetRemoteDesktopSessionHostTest(RemoteDesktopSessionHostTest test) {
  rdsh_test.store(test);
}

void SessionSetCollaborators(int session_id, const corestring& session_type,
                             const std::vector<corestring>& collaborator_sids,
                             const corestring& shadow_session_id,
                             const corestring& owner_full_name) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  // A row that is not signed in belongs to no user whose session could be shared: an offer kept
  // there would outlive the client it was made for.
  if (row == nullptr || row->state != SessionState::kAuthenticated) return;
  // "DESKTOP" in any case selects the desktop offer; every other type goes to the application
  // offer.
  bool desktop = internal::EqualsNoCase(session_type, kDesktopSessionType);
  Offer offer = desktop ? DesktopOffer(*row) : ApplicationOffer(*row);
  *offer.shadow_session_id = shadow_session_id;
  // An existing name is kept even when the id changes, so a new id keeps the name made for the old
  // one.
  if (shadow_session_id.empty()) {
    offer.shadow_name->clear();
  } else if (offer.shadow_name->empty()) {
    *offer.shadow_name = MakeShadowName(session_id, owner_full_name, desktop);
  }
  // The report replaces the offer rather than adding to it; a SID listed twice ends up as one
  // entry.
  offer.collaborators->clear();
  // Each entry copies the name and id as they are now, so a later change to the offer does not
  // reach entries already handed out.
  for (const corestring& sid : collaborator_sids) {
    (*offer.collaborators)[sid] =
        ShadowEntry{session_id, session_type, sid, *offer.shadow_name, shadow_session_id};
  }
}

bool SessionLookupShadowSessionUser(const corestring& shadow_session_id, const corestring& user_sid,
                                    ShadowEntry* entry) {
  constexpr const char* kFunction = "SessionLookupShadowSessionUser";
  // Empty arguments are rejected before the table lock is taken.
  if (shadow_session_id.empty()) {
    __SysMessage(kLogError, kModule, "%s: Invalid shadow session ID.", kFunction);
    return false;
  }
  if (user_sid.empty()) {
    __SysMessage(kLogError, kModule, "%s: Invalid user SID.", kFunction);
    return false;
  }
  Lock lock(SessionTableMutex());
  // Rows are scanned in order, and the first signed-in row offering this id to this SID wins.
  for (const SessionRow& row : Rows()) {
    if (row.state != SessionState::kAuthenticated) continue;
    const ShadowEntry* found = FindOffered(row, shadow_session_id, user_sid);
    if (found == nullptr) continue;
    if (entry != nullptr) *entry = *found;
    return true;
  }
  __SysMessage(kLogError, kModule,
               "%s: User SID '%s' doesn't have access to shadow session ID '%s'.", kFunction,
               user_sid.c_str(), OnOneLine(shadow_session_id).c_str());
  return false;
}

corestring SessionGetShadowOwnerSid(const ShadowEntry& entry) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(entry.session_id);
  // A row that was freed, or freed and taken again by another sign-in process, fails here or at
  // the next check.
  if (row == nullptr || row->state != SessionState::kAuthenticated) return "";
  // Matching both the id and the collaborator SID confirms the offer still admits this
  // collaborator.
  if (FindOffered(*row, entry.shadow_session_id, entry.collaborator_sid) == nullptr) return "";
  // The SID is read under the same lock as the checks, so the row cannot change between them.
  return SessionGetSid(entry.session_id);
}

std::vector<ShadowEntry> SessionListShadowEntries(const corestring& user_sid) {
  Lock lock(SessionTableMutex());
  std::vector<ShadowEntry> entries;
  for (const SessionRow& row : Rows()) {
    if (row.state != SessionState::kAuthenticated) continue;
    // Within each row the desktop offer is listed before the application offer.
    AppendIfOffered(row.desktop_shadow_session_id, row.desktop_collaborators, user_sid, &entries);
    AppendIfOffered(row.application_shadow_session_id, row.application_collaborators, user_sid,
                    &entries);
  }
  return entries;
}

}  // namespace xmlapi

/*
 * Maintains the case-insensitive string lists of a session row: client features, authentication
 * types and icon hashes, plus read access to the token group SIDs. Each operation takes the
 * recursive table lock and finds the row by id. When the id names no row, it does nothing or
 * returns false or empty. Adds skip a value already present in any case, so the first spelling
 * seen is the one kept.
 */
#include "xmlapi/sessions/session_lists.h"

#include <mutex>
#include <string>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

using CORE::corestring;
using internal::EqualsNoCase;
using internal::ListContainsNoCase;
using internal::RowAt;
using internal::SessionRow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Example: after "H264" is added, adding "h264" finds a match and the list stays at one entry.
void AddOnce(std::vector<corestring>& list, std::string_view item) {
  if (!ListContainsNoCase(list, item)) list.emplace_back(item);
}

// Icon look-up with its log lines.
bool FindIconHash(const SessionRow& row, int session_id, const std::string& icon_hash) {
  // The caller holds the table lock. A debug line is written on both outcomes, so an add that
  // misses logs "Did not find" before it logs "Added".
  if (ListContainsNoCase(row.icon_hashes, icon_hash)) {
    __SysMessage(kLogDebug, kModule, "Found iconHash %s for sessionId=%d", icon_hash.c_str(),
                 session_id);
    return true;
  }
  __SysMessage(kLogDebug, kModule, "Did not find iconHash %s for sessionId=%d", icon_hash.c_str(),
               session_id);
  return false;
}

}  // namespace

void SessionAddClientFeature(int session_id, std::string_view feature) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) AddOnce(row->client_features, feature);
}

bool SessionHasClientFeature(int session_id, std::string_view feature) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  if (row == nullptr) return false;
  // The std::string copy exists only so the logger gets a terminated c_str. Matching uses the view
  // itself.
  std::string name(feature);
  __SysMessage(kLogDebug, kModule, "Looking for client feature %s for sessionId=%d", name.c_str(),
               session_id);
  if (ListContainsNoCase(row->client_features, feature)) {
    __SysMessage(kLogDebug, kModule, "Found feature %s for sessionId=%d", name.c_str(), session_id);
    return true;
  }
  __SysMessage(kLogDebug, kModule, "Did not find feature %s for sessionId=%d", name.c_str(),
               session_id);
  return false;
}

void SessionAddAuthType(int session_id, std::string_view auth_type) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) AddOnce(row->auth_types, auth_type);
}

bool SessionHasAuthType(int session_id, std::string_view auth_type) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  if (row == nullptr) return false;
  std::string name(auth_type);
  // The list is walked by hand so that a trace line is written for each entry compared. The result
  // is the same first case-insensitive match that ListContainsNoCase would give.
  for (const corestring& entry : row->auth_types) {
    __SysMessage(kLogTrace, kModule, "Looking for client Authentication Type %s for sessionId=%d",
                 name.c_str(), session_id);
    if (EqualsNoCase(entry, auth_type)) {
      __SysMessage(kLogDebug, kModule, "Authentication Type %s for sessionId=%d", name.c_str(),
                   session_id);
      return true;
    }
  }
  __SysMessage(kLogDebug, kModule, "Did not find Authentication Type %s for sessionId=%d",
               name.c_str(), session_id);
  return false;
}

void SessionAddIconHash(int session_id, std::string_view icon_hash) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  std::string hash(icon_hash);
  if (FindIconHash(*row, session_id, hash)) return;
  row->icon_hashes.emplace_back(hash);
  __SysMessage(kLogDebug, kModule, "Added iconHash %s for sessionId=%d", hash.c_str(), session_id);
}

bool SessionHasIconHash(int session_id, std::string_view icon_hash) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  // The short-circuit keeps FindIconHash, and its log line, from running when the id names no row.
  return row != nullptr && FindIconHash(*row, session_id, std::string(icon_hash));
}

void SessionClearIconHashes(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) row->icon_hashes.clear();
}

std::vector<corestring> SessionGetTokenGroups(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  // A row that is not in the authenticated state reads as empty even if groups were stored, so
  // groups set during sign-in stay hidden until it completes. The returned vector is a copy taken
  // under the lock.
  if (row == nullptr || row->state != SessionState::kAuthenticated) return {};
  return row->token_groups;
}

}  // namespace xmlapi

#pragma once

// The record behind one client session and the table that holds them. Internal to the sessions
// folder: everyone else goes through the Session* operations, which take the table lock.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/sessions/session_state.h"
#include "xmlapi/sessions/shadow_entry.h"

namespace xmlapi::internal {

using CORE::corestring;

// Collaborators of one shadow offer, keyed by collaborator SID.
using CollaboratorMap = std::map<corestring, ShadowEntry>;

struct SessionRow {
  SessionState state = SessionState::kFree;
  corestring cookie;
  corestring location_id;
  corestring launch_type;
  corestring launch_protocol;
  int64_t allocated_time = 0;
  int64_t authenticated_time = 0;
  int64_t expiry_time = 0;
  int64_t last_user_activity = 0;
  int64_t last_request_time = 0;
  bool sso_locked = false;
  int32_t auth_fail_count = 0;
  int32_t gssapi_leg_count = 0;  // legs of the GSSAPI sign-in in progress
  CORE::PropertyBag auth_context;
  std::vector<corestring> token_groups;
  std::vector<corestring> icon_hashes;
  std::vector<corestring> client_features;
  std::vector<corestring> auth_types;
  corestring sso_credentials_type;
  corestring channel_binding_token;
  corestring security_context_id;
  corestring previous_security_context_id;
  corestring client_certificate_upn;
  bool smart_card_user_authorized = false;
  corestring auth_method;
  corestring desktop_shadow_session_id;
  corestring desktop_shadow_name;
  CollaboratorMap desktop_collaborators;
  corestring application_shadow_session_id;
  corestring application_shadow_name;
  CollaboratorMap application_collaborators;
  corestring host;
  corestring cloud_sign_in_nonce;
  std::string client_key;  // ClientAddressKey of the address that allocated the row
};

// The table's rows, made once and never resized.
std::array<SessionRow, kSessionCount>& Rows();

// The row of `session_id`, or null when the number names no row. The caller holds the lock.
SessionRow* RowAt(int session_id);

// Closes both GSSAPI contexts of the row. The caller holds the lock.
void CloseSecurityContextsLocked(SessionRow& row);

}  // namespace xmlapi::internal

#pragma once

#include "tellbus/corestring.h"

namespace xmlapi {

// One collaborator's access to a shadow (collaboration) session offered by a client session.
struct ShadowEntry {
  int session_id = -1;            // the owner's client session
  CORE::corestring session_type;  // "DESKTOP" or an application session type
  CORE::corestring collaborator_sid;
  CORE::corestring display_name;
  CORE::corestring shadow_session_id;

  bool operator==(const ShadowEntry&) const = default;
};

}  // namespace xmlapi

#pragma once

// Security descriptors in their text form (SDDL): "O:owner G:group D:flags(ace)(ace)...
// S:flags(ace)..." without the blanks. Only the DACL is kept; the owner and group are checked to be
// SIDs and the SACL to be well bracketed, then dropped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ACE types, numbered as Windows numbers them.
enum class AceType : uint8_t {
  kAccessAllowed = 0x00,                // "A"
  kAccessDenied = 0x01,                 // "D"
  kSystemAudit = 0x02,                  // "AU"
  kSystemAlarm = 0x03,                  // "AL"
  kAccessAllowedObject = 0x05,          // "OA"
  kAccessDeniedObject = 0x06,           // "OD"
  kSystemAuditObject = 0x07,            // "OU"
  kSystemAlarmObject = 0x08,            // "OL"
  kAccessAllowedCallback = 0x09,        // "XA"
  kAccessDeniedCallback = 0x0A,         // "XD"
  kAccessAllowedCallbackObject = 0x0B,  // "ZA"
  kSystemAuditCallback = 0x0D,          // "XU"
  kSystemMandatoryLabel = 0x11,         // "ML"
};

// ACE flags ("OI", "CI", "NP", "IO", "ID", "CR", "SA", "FA").
enum : uint8_t {
  kAceObjectInherit = 0x01,
  kAceContainerInherit = 0x02,
  kAceNoPropagateInherit = 0x04,
  kAceInheritOnly = 0x08,
  kAceInherited = 0x10,
  kAceCritical = 0x20,
  kAceSuccessfulAccess = 0x40,
  kAceFailedAccess = 0x80,
};

// DACL control flags ("P", "AR", "AI").
enum : uint16_t {
  kDaclAutoInheritRequired = 0x0100,
  kDaclAutoInherited = 0x0400,
  kDaclProtected = 0x1000,
};

struct Ace {
  AceType type = AceType::kAccessAllowed;
  uint8_t flags = 0;
  uint32_t access_mask = 0;
  std::string object_type;            // object ACEs only: GUID text, or ""
  std::string inherited_object_type;  // object ACEs only: GUID text, or ""
  std::string sid;                    // canonical "S-1-..." form; aliases are resolved
  std::string condition;              // callback ACEs only: the bracketed condition as written

  bool operator==(const Ace&) const = default;
};

// What a descriptor says about discretionary access.
enum class DaclState {
  kAbsent,   // no "D:" part: the descriptor says nothing about access
  kNull,     // "D:NO_ACCESS_CONTROL": a DACL that grants everything to everyone
  kPresent,  // a DACL with the ACEs in `aces` (possibly none, which grants nothing)
};

struct SecurityDescriptor {
  DaclState dacl_state = DaclState::kAbsent;
  uint16_t dacl_flags = 0;
  std::vector<Ace> dacl;
};

// Longest SDDL text accepted; a Windows ACL cannot exceed 64 KiB either.
inline constexpr size_t kMaxSddlLength = 64 * 1024;

// Reads `text` into *descriptor. Returns 0, or kErrorInvalidSecurityDescr (malformed or repeated
// part, text too long), kErrorInvalidAcl (a malformed ACE or DACL flag) or kErrorInvalidSid (a
// SID that is neither "S-1-..." nor a known alias). *descriptor is left alone on failure.
// An empty text is a descriptor without any part.
uint32_t ParseSddl(std::string_view text, SecurityDescriptor* descriptor);

// The SID that a two-letter SDDL alias ("WD", "BA", ...) names, or "" for an unknown alias.
// "LA" and "LG" are the machine's own Administrator and Guest (RIDs 500 and 501 under the SID of
// the account database of AccountsService()); "" when that SID cannot be had. Aliases relative to
// a domain the machine is joined to ("DA", "DU", ...) are unknown here: the machine holds no SID
// of such a domain.
std::string SidForSddlAlias(std::string_view alias);

}  // namespace platform

#include "platform/sddl.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

#include "platform/accounts.h"
#include "platform/error.h"
#include "sid.h"

namespace platform {
namespace {

template <typename Value>
struct Code {
  std::string_view text;
  Value value;
};

// Aliases with a fixed SID. The domain-relative ones are left out on purpose (see the header).
constexpr std::array<Code<const char*>, 49> kSidAliases = {{
    {"AA", "S-1-5-32-579"},
    {"AC", "S-1-15-2-1"},
    {"AN", "S-1-5-7"},
    {"AO", "S-1-5-32-548"},
    {"AS", "S-1-18-1"},
    {"AU", "S-1-5-11"},
    {"BA", "S-1-5-32-544"},
    {"BG", "S-1-5-32-546"},
    {"BO", "S-1-5-32-551"},
    {"BU", "S-1-5-32-545"},
    {"CD", "S-1-5-32-574"},
    {"CG", "S-1-3-1"},
    {"CO", "S-1-3-0"},
    {"CY", "S-1-5-32-569"},
    {"ED", "S-1-5-9"},
    {"ER", "S-1-5-32-573"},
    {"ES", "S-1-5-32-576"},
    {"HA", "S-1-5-32-578"},
    {"HI", "S-1-16-12288"},
    {"IS", "S-1-5-32-568"},
    {"IU", "S-1-5-4"},
    {"LS", "S-1-5-19"},
    {"LU", "S-1-5-32-559"},
    {"LW", "S-1-16-4096"},
    {"ME", "S-1-16-8192"},
    {"MP", "S-1-16-8448"},
    {"MS", "S-1-5-32-577"},
    {"MU", "S-1-5-32-558"},
    {"NO", "S-1-5-32-556"},
    {"NS", "S-1-5-20"},
    {"NU", "S-1-5-2"},
    {"OW", "S-1-3-4"},
    {"PO", "S-1-5-32-550"},
    {"PS", "S-1-5-10"},
    {"PU", "S-1-5-32-547"},
    {"RA", "S-1-5-32-575"},
    {"RC", "S-1-5-12"},
    {"RD", "S-1-5-32-555"},
    {"RE", "S-1-5-32-552"},
    {"RM", "S-1-5-32-580"},
    {"RU", "S-1-5-32-554"},
    {"SI", "S-1-16-16384"},
    {"SO", "S-1-5-32-549"},
    {"SS", "S-1-18-2"},
    {"SU", "S-1-5-6"},
    {"SY", "S-1-5-18"},
    {"UD", "S-1-5-84-0-0-0-0-0"},
    {"WD", "S-1-1-0"},
    {"WR", "S-1-5-33"},
}};

// Aliases of the machine's own accounts: the RID under the machine's SID.
constexpr std::array<Code<uint32_t>, 2> kMachineAliases = {{
    {"LA", 500},  // the machine's Administrator
    {"LG", 501},  // the machine's Guest
}};

constexpr std::array<Code<AceType>, 13> kAceTypes = {{
    {"A", AceType::kAccessAllowed},
    {"D", AceType::kAccessDenied},
    {"AU", AceType::kSystemAudit},
    {"AL", AceType::kSystemAlarm},
    {"OA", AceType::kAccessAllowedObject},
    {"OD", AceType::kAccessDeniedObject},
    {"OU", AceType::kSystemAuditObject},
    {"OL", AceType::kSystemAlarmObject},
    {"XA", AceType::kAccessAllowedCallback},
    {"XD", AceType::kAccessDeniedCallback},
    {"ZA", AceType::kAccessAllowedCallbackObject},
    {"XU", AceType::kSystemAuditCallback},
    {"ML", AceType::kSystemMandatoryLabel},
}};

constexpr std::array<Code<uint8_t>, 8> kAceFlags = {{
    {"OI", kAceObjectInherit},
    {"CI", kAceContainerInherit},
    {"NP", kAceNoPropagateInherit},
    {"IO", kAceInheritOnly},
    {"ID", kAceInherited},
    {"CR", kAceCritical},
    {"SA", kAceSuccessfulAccess},
    {"FA", kAceFailedAccess},
}};

constexpr std::array<Code<uint32_t>, 28> kRights = {{
    // generic
    {"GA", 0x10000000},
    {"GX", 0x20000000},
    {"GW", 0x40000000},
    {"GR", 0x80000000},
    // standard
    {"SD", 0x00010000},
    {"RC", 0x00020000},
    {"WD", 0x00040000},
    {"WO", 0x00080000},
    // directory service
    {"CC", 0x00000001},
    {"DC", 0x00000002},
    {"LC", 0x00000004},
    {"SW", 0x00000008},
    {"RP", 0x00000010},
    {"WP", 0x00000020},
    {"DT", 0x00000040},
    {"LO", 0x00000080},
    {"CR", 0x00000100},
    // file
    {"FA", 0x001F01FF},
    {"FR", 0x00120089},
    {"FW", 0x00120116},
    {"FX", 0x001200A0},
    // registry key
    {"KA", 0x000F003F},
    {"KR", 0x00020019},
    {"KW", 0x00020006},
    {"KX", 0x00020019},
    // mandatory label
    {"NR", 0x00000001},
    {"NW", 0x00000002},
    {"NX", 0x00000004},
}};

// DACL and SACL control words; NO_ACCESS_CONTROL is kept apart since it is not a flag bit.
constexpr std::string_view kNoAccessControl = "NO_ACCESS_CONTROL";
constexpr std::array<Code<uint16_t>, 3> kAclFlags = {{
    {"P", kDaclProtected},
    {"AR", kDaclAutoInheritRequired},
    {"AI", kDaclAutoInherited},
}};

template <typename Value, size_t N>
std::optional<Value> Find(const std::array<Code<Value>, N>& codes, std::string_view text) {
  for (const Code<Value>& code : codes) {
    if (code.text == text) return code.value;
  }
  return std::nullopt;
}

// A string of two-letter codes ("CIOI", "CCLCRP") OR-ed together; nullopt for an unknown code.
template <typename Value, size_t N>
std::optional<Value> CombineCodes(const std::array<Code<Value>, N>& codes, std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Value combined = 0;
  for (size_t at = 0; at < text.size(); at += 2) {
    std::optional<Value> one = Find(codes, text.substr(at, 2));
    if (!one) return std::nullopt;
    combined |= *one;
  }
  return combined;
}

// Takes the text up to the first `separator` (or all of it) off the front of `text`.
std::string_view TakeField(std::string_view* text, char separator) {
  size_t end = text->find(separator);
  std::string_view field = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  return field;
}

bool IsHex(std::string_view text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "0x" and one to eight hex digits, or two-letter right codes.
std::optional<uint32_t> ParseRights(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view digits = text.substr(2);
    if (digits.size() > 8 || !IsHex(digits)) return std::nullopt;
    uint32_t mask = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
    return mask;
  }
  if (text.empty()) return std::nullopt;
  return CombineCodes(kRights, text);
}

// "" or a GUID "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
bool IsGuidOrEmpty(std::string_view text) {
  if (text.empty()) return true;
  constexpr std::array<size_t, 5> kGroups = {8, 4, 4, 4, 12};
  for (size_t group = 0; group < kGroups.size(); ++group) {
    std::string_view digits = TakeField(&text, '-');
    if (digits.size() != kGroups[group] || !IsHex(digits)) return false;
  }
  return text.empty();
}

// The canonical SID for "S-1-..." or an alias; "" when it is neither.
std::string ResolveSid(std::string_view text) {
  if (text.size() == 2) return SidForSddlAlias(text);
  return internal::CanonicalSid(text);
}

bool IsObjectType(AceType type) {
  return type == AceType::kAccessAllowedObject || type == AceType::kAccessDeniedObject ||
         type == AceType::kSystemAuditObject || type == AceType::kSystemAlarmObject ||
         type == AceType::kAccessAllowedCallbackObject;
}

bool IsCallbackType(AceType type) {
  return type == AceType::kAccessAllowedCallback || type == AceType::kAccessDeniedCallback ||
         type == AceType::kAccessAllowedCallbackObject || type == AceType::kSystemAuditCallback;
}

// Length of the bracketed group at the front of `text` ("(...)", brackets nested, quoted text
// taken as it stands), or 0 when `text` does not start with a closed group.
size_t BracketedLength(std::string_view text) {
  if (text.empty() || text.front() != '(') return 0;
  size_t depth = 0;
  bool quoted = false;
  for (size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')' && --depth == 0) {
      return at + 1;
    }
  }
  return 0;
}

// The six fields every ACE string has, taken off the front of `text`; what stays in `text` is the
// condition of a callback ACE. False when a field is missing.
bool TakeAceFields(std::string_view* text, std::array<std::string_view, 6>* fields,
                   bool* has_condition) {
  for (size_t field = 0; field < fields->size(); ++field) {
    size_t end = text->find(';');
    if (end == std::string_view::npos && field + 1 < fields->size()) return false;
    (*fields)[field] = TakeField(text, ';');
    if (field + 1 == fields->size()) *has_condition = end != std::string_view::npos;
  }
  return true;
}

// One ACE string without its outer brackets: "type;flags;rights;object;inherited;sid[;cond]".
uint32_t ParseAce(std::string_view text, Ace* ace) {
  std::array<std::string_view, 6> fields;
  bool has_condition = false;
  if (!TakeAceFields(&text, &fields, &has_condition)) return kErrorInvalidAcl;
  const auto& [type_text, flags_text, rights_text, object_type, inherited_object_type, sid_text] =
      fields;
  std::optional<AceType> type = Find(kAceTypes, type_text);
  std::optional<uint8_t> flags = CombineCodes(kAceFlags, flags_text);
  std::optional<uint32_t> rights = ParseRights(rights_text);
  if (!type || !flags || !rights || !IsGuidOrEmpty(object_type) ||
      !IsGuidOrEmpty(inherited_object_type)) {
    return kErrorInvalidAcl;
  }
  if (!IsObjectType(*type) && (!object_type.empty() || !inherited_object_type.empty())) {
    return kErrorInvalidAcl;
  }
  if (IsCallbackType(*type) != has_condition ||
      (has_condition && (text.empty() || BracketedLength(text) != text.size()))) {
    return kErrorInvalidAcl;
  }
  std::string sid = ResolveSid(sid_text);
  if (sid.empty()) return kErrorInvalidSid;
  *ace = Ace{*type,
             *flags,
             *rights,
             std::string(object_type),
             std::string(inherited_object_type),
             std::move(sid),
             std::string(text)};
  return kErrorSuccess;
}

// The ACL control words at the front of `text` ("PAI", "NO_ACCESS_CONTROL"), taken off it.
uint16_t TakeAclFlags(std::string_view* text, bool* null_acl) {
  uint16_t flags = 0;
  for (;;) {
    if (text->starts_with(kNoAccessControl)) {
      *null_acl = true;
      text->remove_prefix(kNoAccessControl.size());
      continue;
    }
    bool matched = false;
    for (const Code<uint16_t>& code : kAclFlags) {
      if (text->starts_with(code.text)) {
        flags |= code.value;
        text->remove_prefix(code.text.size());
        matched = true;
        break;
      }
    }
    if (!matched) return flags;
  }
}

// A whole "D:" part, taken off the front of `text`.
uint32_t TakeDacl(std::string_view* text, SecurityDescriptor* descriptor) {
  bool null_acl = false;
  descriptor->dacl_flags = TakeAclFlags(text, &null_acl);
  while (!text->empty() && text->front() == '(') {
    size_t length = BracketedLength(*text);
    if (length == 0) return kErrorInvalidAcl;
    Ace ace;
    uint32_t error = ParseAce(text->substr(1, length - 2), &ace);
    if (error != kErrorSuccess) return error;
    descriptor->dacl.push_back(std::move(ace));
    text->remove_prefix(length);
  }
  // A null DACL has nothing to hold ACEs in.
  if (null_acl && !descriptor->dacl.empty()) return kErrorInvalidAcl;
  descriptor->dacl_state = null_acl ? DaclState::kNull : DaclState::kPresent;
  return kErrorSuccess;
}

// A whole "S:" part, taken off the front of `text`: its flags and well-bracketed ACEs, unread.
uint32_t SkipSacl(std::string_view* text) {
  bool null_acl = false;
  TakeAclFlags(text, &null_acl);
  while (!text->empty() && text->front() == '(') {
    size_t length = BracketedLength(*text);
    if (length == 0) return kErrorInvalidAcl;
    text->remove_prefix(length);
  }
  return kErrorSuccess;
}

// An "O:" or "G:" SID, taken off the front of `text`: a SID string runs over digits and dashes,
// anything else is a two-letter alias.
uint32_t SkipOwnerSid(std::string_view* text) {
  size_t length = 2;
  if (text->size() >= 2 && ((*text)[0] == 'S' || (*text)[0] == 's') && (*text)[1] == '-') {
    length = text->find_first_not_of("0123456789-", 2);
    if (length == std::string_view::npos) length = text->size();
  }
  if (ResolveSid(text->substr(0, length)).empty()) return kErrorInvalidSid;
  text->remove_prefix(std::min(length, text->size()));
  return kErrorSuccess;
}

}  // namespace

std::string SidForSddlAlias(std::string_view alias) {
  if (std::optional<const char*> sid = Find(kSidAliases, alias)) return *sid;
  std::optional<uint32_t> rid = Find(kMachineAliases, alias);
  std::string machine_sid;
  if (!rid || AccountsService().GetMachineSid(&machine_sid) != kErrorSuccess) return "";
  return machine_sid + "-" + std::to_string(*rid);
}

uint32_t ParseSddl(std::string_view text, SecurityDescriptor* descriptor) {
  if (text.size() > kMaxSddlLength) return kErrorInvalidSecurityDescr;
  SecurityDescriptor parsed;
  std::string seen;
  while (!text.empty()) {
    if (text.size() < 2 || text[1] != ':') return kErrorInvalidSecurityDescr;
    const char part = text[0];
    if (seen.find(part) != std::string::npos) return kErrorInvalidSecurityDescr;
    seen += part;
    text.remove_prefix(2);
    uint32_t error = kErrorSuccess;
    switch (part) {
      case 'O':
      case 'G':
        error = SkipOwnerSid(&text);
        break;
      case 'D':
        error = TakeDacl(&text, &parsed);
        break;
      case 'S':
        error = SkipSacl(&text);
        break;
      default:
        return kErrorInvalidSecurityDescr;
    }
    if (error != kErrorSuccess) return error;
  }
  *descriptor = std::move(parsed);
  return kErrorSuccess;
}

}  // namespace platform

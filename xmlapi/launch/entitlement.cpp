/*
 * Decides whether a user, given the SIDs of their token groups, may use the desktop or a published
 * application, reading the platform's Remote Desktop publishing data from the registry.
 * CheckEntitlement first rejects application keys that could address another key. When a
 * collection name is configured, it requires the collection's own descriptor to admit the user. It
 * then asks DesktopVerdict or ApplicationVerdict whether the subject is open, closed, or to be
 * judged by a descriptor. Descriptors are parsed as SDDL, and the user is admitted by the first
 * allowing ACE whose SID is among the group SIDs. Whether the machine is a session host is queried
 * once per process and cached behind a mutex.
 */
#include "xmlapi/launch/entitlement.h"

#include <mutex>
#include <optional>
#include <string>

#include "platform/machine_facts.h"
#include "platform/sddl.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"

namespace xmlapi {
namespace {

constexpr const char* kDesktopSubject = "Desktop";

// The value naming the active collection; empty means no collection and the allow list is used
// instead.
constexpr const char* kCollectionNamePath =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\ClusterSettings\\"
    "SessionDirectoryClusterName";
constexpr const char* kPublishedFarmsKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\"
    "CentralPublishedResources\\PublishedFarms\\";
constexpr const char* kAllowListKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\";
constexpr const char* kRemoteDesktopKey = "RemoteDesktops\\TSRemoteDesktop\\";

// The plain registry read: publishing data has no policy copy.
CORE::corestring ReadPlain(const std::string& path, std::string_view fallback = "") {
  CORE::corestring value;
  value.readRegistry(path, fallback);
  return value;
}

// Ends with a backslash so a value name can be appended directly: collection "Sales" gives
// kPublishedFarmsKey + "Sales\" + "SecurityDescriptor".
std::string CollectionPath(const std::string& collection) {
  return kPublishedFarmsKey + collection + "\\";
}

std::string CollectionAppPath(const std::string& collection, std::string_view app_key) {
  return CollectionPath(collection) + "Applications\\" + std::string(app_key) + "\\";
}

std::string AllowListAppPath(std::string_view app_key) {
  return kAllowListKey + std::string("Applications\\") + std::string(app_key) + "\\";
}

// An application key comes from the client. A registry key name never holds a backslash, so a key
// that does would reach some other key's values instead of naming a published application.
bool IsKeyName(std::string_view name) { return name.find('\\') == std::string_view::npos; }

// What the publishing data decides before (or instead of) testing a security descriptor.
struct Verdict {
  // kEntitled and kNotEntitled end the check at once; kTestDescriptor defers to DecideByDescriptor
  // with `descriptor`.
  enum Kind { kEntitled, kNotEntitled, kTestDescriptor } kind;
  CORE::corestring descriptor;  // kTestDescriptor only

  static Verdict Entitled() { return {kEntitled, {}}; }
  static Verdict NotEntitled() { return {kNotEntitled, {}}; }
  static Verdict Test(CORE::corestring descriptor) { return {kTestDescriptor, descriptor}; }
};

Verdict ApplicationVerdict(const std::string& collection, std::string_view app_key) {
  // Applications are only ever offered on a session host with apps enabled in the settings.
  if (!IsRemoteDesktopSessionHost() || !Settings().apps_enabled) return Verdict::NotEntitled();
  const std::string key(app_key);
  // The application's display name is read only for this log line, with "Unknown" when it is
  // missing.
  __SysMessage(kLogTrace, kModule, "Looking at entitlements for Application %s (%s)", key.c_str(),
               ReadPlain(AllowListAppPath(app_key) + "Name", "Unknown").c_str());
  std::string descriptor_path;
  if (!collection.empty()) {
    // Inside a collection, an application must be flagged "ShowInPortal" under the collection;
    // otherwise it must be flagged "ShowInTSWA" in the allow list. Its descriptor is read from the
    // same place as the flag.
    if (!ReadPlain(CollectionAppPath(collection, app_key) + "ShowInPortal").toBool()) {
      __SysMessage(kLogTrace, kModule,
                   "User is not entitled to Application %s as it is not marked as being available "
                   "through RD Web Access in collection %s",
                   key.c_str(), collection.c_str());
      return Verdict::NotEntitled();
    }
    descriptor_path = CollectionAppPath(collection, app_key) + "SecurityDescriptor";
  } else {
    if (!ReadPlain(AllowListAppPath(app_key) + "ShowInTSWA").toBool()) {
      __SysMessage(kLogTrace, kModule,
                   "User is not entitled to Application %s as it is not marked as being available "
                   "through RD Web Access",
                   key.c_str());
      return Verdict::NotEntitled();
    }
    descriptor_path = AllowListAppPath(app_key) + "SecurityDescriptor";
  }
  CORE::corestring descriptor = ReadPlain(descriptor_path);
  __SysMessage(kLogTrace, kModule, "securityDescriptorString for %s is %s", key.c_str(),
               descriptor.c_str());
  return Verdict::Test(descriptor);
}

Verdict DesktopVerdict(const std::string& collection) {
  // A machine that is not a session host always offers its desktop, and so does a
  // non-domain-joined one on OS major version 10 or later.
  if (!IsRemoteDesktopSessionHost()) return Verdict::Entitled();
  if (!Settings().domain_joined && platform::OsMajorVersion() >= 10) return Verdict::Entitled();
  __SysMessage(kLogTrace, kModule, "Looking at entitlements for desktop");
  CORE::corestring descriptor;
  if (!collection.empty()) {
    // In a collection, the desktop has no visibility flag and is judged by the collection's
    // descriptor, the same one CheckEntitlement has already tested.
    descriptor = ReadPlain(CollectionPath(collection) + "SecurityDescriptor");
  } else {
    const std::string desktop = kAllowListKey + std::string(kRemoteDesktopKey);
    if (!ReadPlain(desktop + "ShowInTSWA").toBool()) {
      __SysMessage(kLogTrace, kModule,
                   "User is not entitled to the desktop as it is not marked as being available "
                   "through RD Web Access");
      return Verdict::NotEntitled();
    }
    descriptor = ReadPlain(desktop + "SecurityDescriptor");
  }
  __SysMessage(kLogTrace, kModule, "securityDescriptorString for desktop is %s",
               descriptor.c_str());
  return Verdict::Test(descriptor);
}

bool DecideByDescriptor(const std::vector<CORE::corestring>& group_sids, const std::string& subject,
                        const CORE::corestring& descriptor) {
  // An empty descriptor means the publishing data offers the subject to every user.
  if (descriptor.empty()) {
    __SysMessage(kLogTrace, kModule, "User is entitled to %s as it is available to all users",
                 subject.c_str());
    return true;
  }
  const bool entitled = IsEntitledBySecurityDescriptor(group_sids, descriptor);
  __SysMessage(kLogTrace, kModule,
               entitled ? "User is entitled to %s" : "User is not entitled to %s", subject.c_str());
  return entitled;
}

// A DACL that is absent or null would, read as an access check reads it, let everyone in. Here it
// denies: publishing data offers an item to all users with an empty descriptor, so a descriptor
// without a usable DACL is a damaged or hand-made value, and an entitlement must not open up
// because its allow list went missing.
bool HasWalkableDacl(const platform::SecurityDescriptor& descriptor) {
  // Any DaclState other than the three listed falls through to the denial after the switch.
  switch (descriptor.dacl_state) {
    case platform::DaclState::kPresent:
      return true;
    case platform::DaclState::kAbsent:
      __SysMessage(kLogWarn, kModule, "Security descriptor has no DACL: access is denied");
      return false;
    case platform::DaclState::kNull:
      __SysMessage(kLogWarn, kModule, "Security descriptor has a null DACL: access is denied");
      return false;
  }
  return false;
}

// The first group SID equal to the ACE's SID grants; the group list is walked in order.
bool AceEntitles(const std::vector<CORE::corestring>& group_sids, const platform::Ace& ace) {
  __SysMessage(kLogDebug, kModule, "AceType ACCESS_ALLOWED_ACE_TYPE - SID is %s", ace.sid.c_str());
  for (const CORE::corestring& sid : group_sids) {
    __SysMessage(kLogTrace, kModule, "Looking at user's Token Groups SID %s", sid.c_str());
    if (sid == ace.sid) {
      __SysMessage(kLogTrace, kModule, "User is entitled based on SID %s", sid.c_str());
      return true;
    }
  }
  return false;
}

// The cached session host role; empty until the first call to IsRemoteDesktopSessionHost or after
// the test reset.
std::mutex rdsh_mutex;
std::optional<bool> rdsh_role;  // guarded by rdsh_mutex

}  // namespace

bool CheckEntitlement(const std::vector<CORE::corestring>& group_sids, std::string_view app_key) {
  // An empty key means the desktop. The name is used in log lines only.
  const std::string subject = app_key.empty() ? kDesktopSubject : std::string(app_key);
  __SysMessage(kLogTrace, kModule, "Checking entitlements for %s", subject.c_str());
  // For example, a key "A\B" would read the values of subkey B of A rather than those of a
  // published application, so it is refused before any registry read.
  if (!IsKeyName(app_key)) {
    __SysMessage(kLogTrace, kModule, "Application key %s cannot name a published application",
                 subject.c_str());
    return false;
  }
  const CORE::corestring collection = ReadPlain(kCollectionNamePath);
  if (!collection.empty()) {
    __SysMessage(kLogTrace, kModule, "Active collection name is \"%s\"", collection.c_str());
    // The collection descriptor is a gate in front of the subject check: failing it denies
    // everything in the collection, while an empty one admits everyone.
    if (!IsEntitledBySecurityDescriptor(
            group_sids, ReadPlain(CollectionPath(collection) + "SecurityDescriptor"))) {
      __SysMessage(kLogTrace, kModule, "User is not authorised to access collection \"%s\"",
                   collection.c_str());
      return false;
    }
  }
  const Verdict verdict =
      app_key.empty() ? DesktopVerdict(collection) : ApplicationVerdict(collection, app_key);
  switch (verdict.kind) {
    case Verdict::kEntitled:
      return true;
    case Verdict::kNotEntitled:
      return false;
    case Verdict::kTestDescriptor:
      return DecideByDescriptor(group_sids, subject, verdict.descriptor);
  }
  // Reached only if `kind` holds a value outside the enum; it denies.
  return false;
}

bool IsEntitledBySecurityDescriptor(const std::vector<CORE::corestring>& group_sids,
                                    std::string_view sddl) {
  // An empty string admits everyone, as in DecideByDescriptor.
  if (sddl.empty()) return true;
  platform::SecurityDescriptor descriptor;
  const uint32_t error = platform::ParseSddl(sddl, &descriptor);
  // A nonzero result from ParseSddl is a platform error code; it is logged in text form, and the
  // user is denied.
  if (error != 0) {
    __SysMessage(kLogWarn, kModule, "Failed to decode Security descriptor - %s",
                 CORE::corestring::formatError(error).c_str());
    return false;
  }
  if (!HasWalkableDacl(descriptor)) return false;
  __SysMessage(kLogDebug, kModule, "Ace count is %d", static_cast<int>(descriptor.dacl.size()));
  // ACEs are walked in DACL order, and the first allowing ACE that names one of the user's groups
  // ends the walk with a grant. If none does, access is denied.
  for (size_t index = 0; index < descriptor.dacl.size(); ++index) {
    __SysMessage(kLogDebug, kModule, "Got ace %d", static_cast<int>(index));
    const platform::Ace& ace = descriptor.dacl[index];
    // Only allowing ACEs grant; deny ACEs and access masks are not weighed.
    if (ace.type == platform::AceType::kAccessAllowed && AceEntitles(group_sids, ace)) return true;
  }
  return false;
}

// The first caller queries the platform under the lock and logs the role once. Later callers get
// the cached answer, so concurrent first calls query only once.
bool IsRemoteDesktopSessionHost() {
  std::lock_guard lock(rdsh_mutex);
  if (!rdsh_role) {
    rdsh_role = platform::IsRemoteDesktopSessionHost();
    __SysMessage(kLogDebug, kModule,
                 *rdsh_role ? "Remote Desktop Session Host role is installed."
                            : "Remote Desktop Session Host role is not installed.");
  }
  return *rdsh_role;
}

// Clears the cache so that the next IsRemoteDesktopSessionHost call queries the platform again.
void ResetRemoteDesktopSessionHostForTest() {
  std::lock_guard lock(rdsh_mutex);
  rdsh_role.reset();
}

}  // namespace xmlapi

#include "xmlapi/launch/user_preferences.h"

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/launch/desktop_preferences.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// The key of one kind ("Desktop" or "Global") of the preferences of `who`: a user SID or
// "Default".
std::string PreferencesKey(const corestring& who, const char* kind) {
  return XmlApiValuePath("User Settings\\" + who + "\\" + kind);
}

bool IsStorable(const corestring& name, const corestring& value) {
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  return name._wstr().size() + value._wstr().size() <= kMaxPreferenceLength;
}

// Replaces the stored preferences of `kind` with the storable entries of `preferences`, in one
// batch: a crash or a second request meanwhile can never leave the old set deleted and the new
// one half written.
void ReplacePreferences(const corestring& user_sid, const char* kind,
                        const PropertyBag& preferences) {
  // Without a user there is no key of the user's to write: the path would name User Settings
  // itself.
  if (user_sid.empty()) return;
  const std::string key = PreferencesKey(user_sid, kind);
  std::vector<platform::RegChange> changes = {
      {platform::RegChange::Kind::kDeleteKey, key, {}},
      {platform::RegChange::Kind::kCreateKey, key, {}},
  };
  for (size_t i = 0; i < preferences.size(); ++i) {
    corestring name = preferences.getName(i);
    corestring value = preferences.get(i);
    if (IsStorable(name, value)) {
      changes.push_back(
          {platform::RegChange::Kind::kSetValue, key, platform::RegValue::Sz(name, value)});
    }
  }
  uint32_t error = platform::Registry().Apply(changes);
  if (error != 0) {
    __SysMessage(kLogDebug, kModule, "Failed to store preferences (%s)",
                 corestring::formatError(error).c_str());
  }
}

// One "set-user-...-preferences" request answering in `element`, for preferences of `kind`.
void SetPreferences(RequestContext& context, const char* element, const char* kind) {
  __SysMessage(kLogInfo, kModule, "Processing %s", element);
  PropertyBag preferences = context.request.getBag("user-preferences");
  const std::string tag(element);
  if (preferences.size() > kMaxPreferences) {
    __SysMessage(kLogDebug, kModule, "Preferences rejected, too many entries");
    context.response += "<" + tag + ">";
    appendErrorElement(context.response, "READ_ERROR", "Too many preferences", "");
    context.response += "</" + tag + ">";
    return;
  }
  ReplacePreferences(SessionGetSid(context.session_id), kind, preferences);
  context.response += "<" + tag + "><result>ok</result></" + tag + ">";
}

PropertyBag StoredGlobalPreferences(const corestring& who) {
  PropertyBag stored;
  if (!who.empty()) stored.loadFromRegistry(PreferencesKey(who, "Global"));
  return stored;
}

// The one global preference an administrator can enforce.
PropertyBag GlobalPolicyPreferences() {
  PropertyBag policy;
  corestring usb = ReadXmlApiSetting("USBAutoConnect", "");
  if (!usb.empty()) policy.add("USBAutoConnect", usb);
  return policy;
}

}  // namespace

void ProcessClientSetUserDesktopPreferencesRequest(RequestContext& context) {
  SetPreferences(context, "set-user-desktop-preferences", "Desktop");
}

void ProcessClientSetUserGlobalPreferencesRequest(RequestContext& context) {
  SetPreferences(context, "set-user-global-preferences", "Global");
}

void ProcessClientGetUserGlobalPreferencesRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing get-user-global-preferences");
  PropertyBag preferences = StoredGlobalPreferences(SessionGetSid(context.session_id));
  preferences.merge(GlobalPolicyPreferences(), true);
  preferences.merge(StoredGlobalPreferences("Default"), false);
  context.response += "<user-global-preferences><result>ok</result>";
  context.response += UserPreferencesElement(preferences);
  context.response += "</user-global-preferences>";
}

}  // namespace xmlapi

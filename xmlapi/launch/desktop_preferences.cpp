#include "xmlapi/launch/desktop_preferences.h"

#include <string>

#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/launch/entitlement.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// Desktop preferences an administrator can enforce through policy.
constexpr const char* kPolicyPreferences[] = {"autoConnect", "alwaysConnect", "screensize"};

PropertyBag PolicyPreferences() {
  PropertyBag policy;
  for (const char* name : kPolicyPreferences) {
    corestring value = ReadXmlApiSetting(name, "");
    if (!value.empty()) policy.add(name, value);
  }
  policy.add("useForThinClient", "true");
  return policy;
}

// The values of User Settings\<who>\Desktop, where `who` is a user SID or "Default"; empty when
// the key is missing.
PropertyBag StoredPreferences(const corestring& who) {
  PropertyBag stored;
  if (!who.empty()) {
    stored.loadFromRegistry(XmlApiValuePath("User Settings\\" + who + "\\Desktop"));
  }
  return stored;
}

// Reconnecting at once suits a machine with one desktop and nothing else to choose from; a
// session host, or a user who may join someone else's session, needs the list first.
PropertyBag ComputedDefaults(bool shadow_offered) {
  PropertyBag computed;
  computed.add("alwaysConnect",
               !IsRemoteDesktopSessionHost() && !shadow_offered ? "true" : "false");
  return computed;
}

}  // namespace

PropertyBag MergeDesktopPreferences(const corestring& user_sid, bool shadow_offered) {
  PropertyBag preferences = StoredPreferences(user_sid);
  preferences.merge(PolicyPreferences(), true);
  preferences.merge(StoredPreferences("Default"), false);
  preferences.merge(ComputedDefaults(shadow_offered), false);
  return preferences;
}

corestring UserPreferencesElement(const PropertyBag& preferences) {
  corestring text = "<user-preferences>";
  for (size_t i = 0; i < preferences.size(); ++i) {
    corestring name = preferences.getName(i);
    if (name.empty()) continue;
    text += "<preference name=\"" + name.xmlPrepare() + "\">" + preferences.get(i).xmlPrepare() +
            "</preference>";
  }
  text += "</user-preferences>";
  return text;
}

}  // namespace xmlapi

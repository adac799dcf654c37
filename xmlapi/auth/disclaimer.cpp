#include "xmlapi/auth/disclaimer.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

constexpr const char* kGroupPolicyNoticePath =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\LegalNoticeText";
constexpr const char* kLocalPolicyNoticePath =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\LegalNoticeText";

// A text counts when it is longer than one character; the length is counted in UTF-16 units,
// as the logon notice is counted where it is edited.
bool IsUsable(const CORE::corestring& text, int* length) {
  *length = static_cast<int>(text._wstr().size());
  return *length > 1;
}

// `text` when usable (logged with `label`), else "".
CORE::corestring UseIfUsable(CORE::corestring text, const char* label) {
  int length = 0;
  if (!IsUsable(text, &length)) return {};
  __SysMessage(kLogTrace, kModule, "%s=%s (%d)", label, text.c_str(), length);
  return text;
}

}  // namespace

CORE::corestring getDisclaimerText() {
  if (!ReadXmlApiSetting("disclaimerEnabled", "false").toBool()) return {};
  CORE::corestring text = UseIfUsable(ReadXmlApiSetting("disclaimerText", ""), "disclaimerText");
  if (!text.empty()) return text;
  text = UseIfUsable(CORE::corestring().readRegistry(kGroupPolicyNoticePath, ""),
                     "Group Policy LegalNoticeText");
  if (!text.empty()) return text;
  text = UseIfUsable(CORE::corestring().readRegistry(kLocalPolicyNoticePath, ""),
                     "Local Policy LegalNoticeText");
  if (!text.empty()) return text;
  __SysMessage(kLogWarn, kModule,
               "disclaimerEnabled, but no disclaimerText or LegalNoticeText found");
  return "[Default disclaimer text]";
}

}  // namespace xmlapi

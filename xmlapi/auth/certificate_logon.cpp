/*
 * Turns a certificate sent as text into bytes and logs its owner on with it. DecodeCertificateText
 * strips optional PEM armour and white space before Base64 decoding. certificateLogon then checks
 * that the bytes parse, reads the principal name and only then asks the platform for a token, so
 * each failure stops at its own step.
 */
#include "xmlapi/auth/certificate_logon.h"

#include <string>
#include <string_view>

#include "platform/cert_store.h"
#include "platform/certificate_details.h"
#include "platform/error.h"
#include "tellbus/log.h"
#include "xmlapi/auth/certificate_info.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

constexpr std::string_view kArmourStart = "-----BEGIN ";
constexpr std::string_view kArmourEnd = "-----END ";

// The Base64 between the armour lines, or the whole text when it has none. An opening line
// without its closing one is no certificate text.
bool Unarmour(std::string_view text, std::string_view* base64) {
  // Text before the opening line is ignored; the body starts after the first newline that follows
  // it, so "-----BEGIN X-----\nAB\n-----END X-----" gives "AB\n".
  size_t begin = text.find(kArmourStart);
  if (begin == std::string_view::npos) {
    *base64 = text;
    return true;
  }
  size_t body = text.find('\n', begin);
  size_t end = text.find(kArmourEnd, begin);
  // An END marker on the same line as the BEGIN marker is rejected.
  if (body == std::string_view::npos || end == std::string_view::npos || end < body) return false;
  *base64 = text.substr(body + 1, end - body - 1);
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool DecodeCertificateText(const CORE::corestring& text, std::vector<uint8_t>* der) {
  // Cleared first, so every false return leaves the output empty.
  der->clear();
  std::string_view base64;
  if (!Unarmour(text, &base64)) return false;
  CORE::corestring compact;
  for (char c : base64) {
    if (!IsSpace(c)) compact.push_back(c);
  }
  *der = compact.base64Decode();
  // An empty body, or text that decodes to nothing, counts as a failure.
  return !der->empty();
}

uint32_t certificateLogon(const CORE::corestring& text, platform::TokenHandle* token,
                          CORE::corestring* upn) {
  *token = nullptr;
  upn->clear();
  if (text.empty()) {
    __SysMessage(kLogError, kModule, "No X.509 certificate supplied");
    return platform::kErrorInvalidParameter;
  }
  __SysMessage(kLogTrace, kModule, "Attempting X.509 certificate logon");
  std::vector<uint8_t> der;
  if (!DecodeCertificateText(text, &der)) {
    __SysMessage(kLogError, kModule, "Invalid X.509 certificate supplied");
    return platform::kErrorInvalidParameter;
  }
  platform::CertificateFacts facts;
  // Parsing before the logon gives malformed bytes their own error instead of a logon failure.
  if (uint32_t error = platform::ReadCertificateFacts(der, &facts)) {
    __SysMessage(kLogWarn, kModule, "Failed to parse given X.509 certificate - %s",
                 platform::FormatError(error).c_str());
    return error;
  }
  __SysMessage(kLogWarn, kModule, "X.509 certificate parsed - length = %d bytes.",
               static_cast<int>(der.size()));
  *upn = getCertificateUpn(der);
  logCertificateInfo(der);
  if (uint32_t error = platform::CertificateLogon(der, token)) {
    if (isLoggingAtLevel(kLogTrace)) {
      __SysMessage(kLogTrace, kModule, "LsaLogonUser failed %s",
                   platform::FormatError(error).c_str());
    }
    *token = nullptr;
    return error;
  }
  __SysMessage(kLogTrace, kModule, "CertLsaLogonUser OK");
  return platform::kErrorSuccess;
}

}  // namespace xmlapi

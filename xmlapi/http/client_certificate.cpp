/*
 * Parses a client certificate's DER bytes, logs its details and extracts its principal name; a
 * parse error becomes a trace line instead.
 */
#include "xmlapi/http/client_certificate.h"

#include "platform/cert_store.h"
#include "tellbus/log.h"
#include "xmlapi/auth/certificate_info.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// A Windows error number as the HRESULT that carries it.
int32_t ErrorAsHresult(uint32_t code) {
  // For error 5 this gives 0x80070005: the low 16 bits under a fixed failure prefix, while zero
  // stays zero.
  return static_cast<int32_t>(code == 0 ? 0 : (0x80070000u | (code & 0xFFFFu)));
}

}  // namespace

bool ReadClientCertificateUpn(const std::vector<uint8_t>& der, CORE::corestring* upn) {
  platform::CertificateFacts facts;
  uint32_t error = platform::ReadCertificateFacts(der, &facts);
  if (error != 0) {
    __SysMessage(kLogTrace, kModule, "CertCreateCertificateContext failed: %d",
                 ErrorAsHresult(error));
    return false;
  }
  logCertificateInfo(der);
  *upn = getCertificateUpn(der);
  return true;
}

}  // namespace xmlapi

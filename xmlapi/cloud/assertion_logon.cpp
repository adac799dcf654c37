/*
 * Turns an RDP assertion into a logon token in four steps: create a CloudApHelper, initialise it
 * with the correlation id, exchange the assertion for a credential blob, then log on with that
 * blob. The first failing step's result is returned.
 */
#include <openssl/crypto.h>

#include <memory>

#include "platform/cloud_authority.h"
#include "xmlapi/cloud/cloud_ap_helper.h"
#include "xmlapi/cloud/entra_auth.h"

namespace xmlapi {
namespace {

// The credential blob is a logon credential: it is overwritten whatever the outcome.
struct WipedBlob {
  // Runs on every return after the blob is declared, so a blob left partly filled by a failed
  // GetCredentialBlob is wiped too.
  ~WipedBlob() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

}  // namespace

CORE::corestring BuildResourceUri(bool with_device_id) {
  return platform::CloudResourceUri(with_device_id);
}

EntraResult LogonUserByRDPAssertion(const CORE::corestring& correlation_id,
                                    const CORE::corestring& assertion,
                                    const CORE::corestring& resource_uri,
                                    platform::TokenHandle* token) {
  // Cleared first, so every failure leaves no token behind.
  token->reset();
  if (assertion.empty()) return FailLog("rdpAssertion is empty", kEntraInvalidArg);
  std::unique_ptr<CloudApHelper> helper;
  if (EntraResult hr = CreateCloudApHelper(&helper); hr != kEntraOk) return hr;
  if (EntraResult hr = helper->Initialize(correlation_id); hr != kEntraOk) return hr;
  WipedBlob blob;
  if (EntraResult hr = helper->GetCredentialBlob(assertion, resource_uri, &blob.bytes);
      hr != kEntraOk) {
    return hr;
  }
  return helper->LogonWithCredentialBlob(blob.bytes, token);
}

}  // namespace xmlapi

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounts.h"

namespace platform {

class StateDb;

// A certificate held in a store ("My", "Root", "AAD Token Issuer").
struct StoredCertificate {
  int64_t id = 0;  // stable while the certificate stays in the store
  std::string store;
  std::vector<uint8_t> der;
  std::string friendly_name;  // "" when none
  bool has_private_key = false;
};

// What the system reads of a certificate.
struct CertificateFacts {
  std::string subject;     // one-line form, e.g. "CN=host.example.test"
  std::string dns_name;    // first DNS entry of the subject alternative name, else subject CN
  std::string upn;         // SAN other-name 1.3.6.1.4.1.311.20.2.3, "" when none
  std::string email;       // SAN e-mail (else subject e-mail address), "" when none
  int64_t not_before = 0;  // seconds since 1970, UTC
  int64_t not_after = 0;
  bool self_signed = false;   // issuer equals subject and the signature verifies with its own key
  std::vector<uint8_t> sha1;  // thumbprint: SHA-1 of the DER
};

// Reads a DER certificate; 13 (invalid data) when it does not parse or has bytes after its end.
uint32_t ReadCertificateFacts(const std::vector<uint8_t>& der, CertificateFacts* facts);

// The DER bytes of the first "CERTIFICATE" block of a PEM text; 13 when there is none.
uint32_t DecodeCertificatePem(std::string_view pem, std::vector<uint8_t>* der);

// The certificate stores. Thread-safe; every call returns a Windows error number (2 when the
// certificate is gone). Private keys are readable only by the owner of the state directory.
class CertificateStore {
 public:
  virtual ~CertificateStore() = default;

  // The certificates of `store` in the order they were added (store names compare without
  // regard to case); an empty `store` lists every store's.
  virtual uint32_t List(std::string_view store, std::vector<StoredCertificate>* certificates) = 0;
  // Adds a certificate (with its private key when `private_key_pem` is not empty); an identical
  // certificate already in the store is replaced, keeping nothing of the old one: the new entry
  // gets a new id and goes last. 13 when `der` is not a certificate; 87 when the key is not a
  // private key (an encrypted one included) or not the certificate's. The key is kept as PKCS#8.
  virtual uint32_t Add(std::string_view store, const std::vector<uint8_t>& der,
                       const std::string& private_key_pem, const std::string& friendly_name,
                       StoredCertificate* added) = 0;
  virtual uint32_t Delete(int64_t id) = 0;
  virtual uint32_t SetFriendlyName(int64_t id, std::string_view friendly_name) = 0;
  // The key as unencrypted PKCS#8 PEM; 2 also when the certificate has none.
  virtual uint32_t GetPrivateKey(int64_t id, std::string* private_key_pem) = 0;
  // The certificate of `store` whose SHA-1 thumbprint is `sha1`.
  virtual uint32_t FindByThumbprint(std::string_view store, const std::vector<uint8_t>& sha1,
                                    StoredCertificate* certificate) = 0;
};

// One TLS binding of the HTTPS service: which certificate serves an address and port.
struct TlsBinding {
  std::string address = "0.0.0.0";
  uint16_t port = 0;
  std::vector<uint8_t> certificate_hash;  // SHA-1 thumbprint of a certificate in "My"
  std::string application_id;             // GUID text
  uint32_t flags = 0;                     // kTlsBindingNegotiateClientCertificate | ...MapToAccount
};

inline constexpr uint32_t kTlsBindingMapToAccount = 0x1;                // map to an account
inline constexpr uint32_t kTlsBindingNegotiateClientCertificate = 0x2;  // ask for a certificate

// The binding table. Set answers 183 when a binding for the address and port exists; Delete
// and Get answer 2 when none does.
class TlsBindings {
 public:
  virtual ~TlsBindings() = default;
  virtual uint32_t Get(std::string_view address, uint16_t port, TlsBinding* binding) = 0;
  virtual uint32_t Set(const TlsBinding& binding) = 0;
  virtual uint32_t Delete(std::string_view address, uint16_t port) = 0;
};

// Client certificates: verifies `der` (with the intermediate certificates the client sent)
// against the store "Root" of CertificateStoreService() at the current platform time, for
// TLS client use (a certificate whose extended key usage leaves client authentication out is
// refused); 0 when it chains to a root there. 13 unparsable, kErrorCertExpired outside a
// validity period, kErrorCertWrongUsage not for client use, kErrorCertSignature a signature
// that does not verify, kErrorCertUntrustedRoot any other failure to reach a root.
uint32_t VerifyClientCertificate(const std::vector<uint8_t>& der,
                                 const std::vector<std::vector<uint8_t>>& intermediates);

// Maps a verified client certificate to an account by its UPN, else its e-mail name, looked up
// as a principal name ("user@domain") through AccountsService(), and makes a token for it; 1332
// when it has neither name, the name is no principal name or no account has it; 13 unparsable.
uint32_t MapCertificateToToken(const std::vector<uint8_t>& der, TokenHandle* token);

// The stores and bindings this process uses; until set, empty in-memory ones.
// Set at start-up before other threads use them.
CertificateStore& CertificateStoreService();
TlsBindings& TlsBindingService();
void SetCertificateStore(std::shared_ptr<CertificateStore> store);
void SetTlsBindings(std::shared_ptr<TlsBindings> bindings);

// Empty stores and bindings held in memory (the defaults above, and tests).
std::shared_ptr<CertificateStore> NewMemoryCertificateStore();
std::shared_ptr<TlsBindings> NewMemoryTlsBindings();

// The SQLite implementations on the state file (tables prefixed `cert_`).
uint32_t OpenCertificateStore(StateDb& db, std::shared_ptr<CertificateStore>* store,
                              std::string* message);
uint32_t OpenTlsBindings(StateDb& db, std::shared_ptr<TlsBindings>* bindings, std::string* message);

}  // namespace platform

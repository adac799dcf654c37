/*
 * Implements the "cert" command group of tellbusctl: importing a certificate, with an optional
 * private key, into a named store, and listing stored certificates. Import parses its options,
 * reads and decodes the certificate file, and reads the key file, all before the stores are
 * opened, so bad input never opens the state file. The key bytes are cleansed right after the
 * store call. Certificates are printed with their SHA-1 thumbprint and validity end, both taken
 * from ReadCertificateFacts on the stored DER bytes. Exit codes come from ReportUsage and
 * ReportFailure.
 */
#include "cert_commands.h"

#include <openssl/crypto.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <ostream>

#include "account_db.h"
#include "platform/cert_store.h"
#include "platform/error.h"
#include "platform/hex.h"
#include "platform/state_db.h"

namespace tellbusctl {
namespace {

// Usage text for every usage error in this group and for kCertCommands.
constexpr char kUsage[] =
    "  cert import STORE CERT.pem [--key KEY.pem] [--friendly-name NAME]\n"
    "      (STORE: My, Root, AAD Token Issuer ...; prints the SHA-1 thumbprint; KEY.pem holds the\n"
    "      certificate's unencrypted private key)\n"
    "  cert list [STORE]                (store, thumbprint, friendly name, key, valid to, "
    "subject;\n"
    "      tab-separated, in the order the certificates were added)\n";

// The certificate stores of the state directory, as tellbusd opens them; nullptr after
// reporting the failure.
std::shared_ptr<platform::CertificateStore> OpenStores(const Context& context) {
  // Opens the state database and then its certificate store; either failure leaves its text in
  // `message`, which is reported once.
  std::shared_ptr<platform::StateDb> db;
  std::shared_ptr<platform::CertificateStore> store;
  std::string message;
  if (platform::StateDb::Open(context.state_dir, &db, &message) != platform::kErrorSuccess ||
      platform::OpenCertificateStore(*db, &store, &message) != platform::kErrorSuccess) {
    context.err << "tellbusctl: " << message << "\n";
    return nullptr;
  }
  return store;
}

// Reads the whole file as bytes; fails if it cannot be opened or a read error occurs, and an empty
// file succeeds with empty contents.
bool ReadFile(const std::string& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents->assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

// The certificate of a PEM file, or of a file holding the DER bytes themselves.
uint32_t DecodeCertificateFile(const std::string& contents, std::vector<uint8_t>* der) {
  // PEM is tried first; if that fails, the raw bytes are accepted as DER only if
  // ReadCertificateFacts can parse them as a certificate, and its error is returned otherwise.
  if (platform::DecodeCertificatePem(contents, der) == platform::kErrorSuccess) {
    return platform::kErrorSuccess;
  }
  std::vector<uint8_t> bytes(contents.begin(), contents.end());
  platform::CertificateFacts facts;
  if (uint32_t error = platform::ReadCertificateFacts(bytes, &facts)) return error;
  *der = std::move(bytes);
  return platform::kErrorSuccess;
}

// Formats Unix seconds as UTC ISO 8601, e.g. 0 gives "1970-01-01T00:00:00Z"; a time gmtime_r
// cannot convert shows as "?".
std::string IsoTime(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[32] = "?";
  if (gmtime_r(&time, &utc) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  return text;
}

struct ImportOptions {
  std::string store;
  std::string certificate_path;
  std::string key_path;
  std::string friendly_name;
};

bool ParseImport(const std::vector<std::string>& args, ImportOptions* options, std::string* error) {
  // STORE and CERT.pem are positional and come first; either one looking like an option means it
  // was left out.
  if (args.size() < 2 || args[0].starts_with("--") || args[1].starts_with("--")) {
    *error = "STORE CERT.pem expected";
    return false;
  }
  options->store = args[0];
  options->certificate_path = args[1];
  for (size_t i = 2; i < args.size(); ++i) {
    bool has_value = i + 1 < args.size();
    if (args[i] == "--key" && has_value) {
      options->key_path = args[++i];
    } else if (args[i] == "--friendly-name" && has_value) {
      options->friendly_name = args[++i];
    } else {
      // Tells a value option without its value apart from an unknown option.
      bool wants_value = args[i] == "--key" || args[i] == "--friendly-name";
      *error = wants_value ? args[i] + " needs a value" : "unknown option " + args[i];
      return false;
    }
  }
  return true;
}

int Import(const Context& context, const std::vector<std::string>& args) {
  ImportOptions options;
  std::string error;
  if (!ParseImport(args, &options, &error)) {
    return ReportUsage(context, "cert import: " + error, kUsage);
  }
  std::string contents;
  if (!ReadFile(options.certificate_path, &contents)) {
    return ReportFailure(context, "cert import: cannot read " + options.certificate_path,
                         platform::kErrorFileNotFound);
  }
  std::vector<uint8_t> der;
  if (uint32_t code = DecodeCertificateFile(contents, &der)) {
    return ReportFailure(context, "cert import: no certificate in " + options.certificate_path,
                         code);
  }
  std::string key;
  // The key is optional; when no --key is given, `key` stays empty and Add gets an empty key.
  if (!options.key_path.empty() && !ReadFile(options.key_path, &key)) {
    return ReportFailure(context, "cert import: cannot read " + options.key_path,
                         platform::kErrorFileNotFound);
  }
  auto store = OpenStores(context);
  if (!store) return kExitFailure;
  platform::StoredCertificate added;
  uint32_t code = store->Add(options.store, der, key, options.friendly_name, &added);
  // The key bytes are wiped before the result is checked, so every path below leaves no key in
  // memory.
  OPENSSL_cleanse(key.data(), key.size());
  // With a key given, kErrorInvalidParameter is reported as a key that does not belong to the
  // certificate or is not unencrypted, as the usage text requires.
  if (code == platform::kErrorInvalidParameter && !key.empty()) {
    return ReportFailure(
        context, "cert import: " + options.key_path + " is not the certificate's unencrypted key",
        code);
  }
  if (code) return ReportFailure(context, "cert import " + options.certificate_path, code);
  platform::CertificateFacts facts;
  // The facts are read again only to print the thumbprint; the DER was already parsed during
  // decoding, and its result is not checked here.
  platform::ReadCertificateFacts(der, &facts);
  context.out << platform::HexText(facts.sha1, true) << "\n";
  return kExitOk;
}

// One tab-separated line per certificate: store, thumbprint, friendly name or "-", "key" or "-",
// valid-to time, and subject last.
void PrintCertificate(const Context& context, const platform::StoredCertificate& certificate) {
  platform::CertificateFacts facts;
  platform::ReadCertificateFacts(certificate.der, &facts);
  context.out << certificate.store << '\t' << platform::HexText(facts.sha1, true) << '\t'
              << (certificate.friendly_name.empty() ? "-" : certificate.friendly_name) << '\t'
              << (certificate.has_private_key ? "key" : "-") << '\t' << IsoTime(facts.not_after)
              << '\t' << facts.subject << '\n';
}

int List(const Context& context, const std::vector<std::string>& args) {
  if (args.size() > 1) return ReportUsage(context, "cert list: at most one STORE", kUsage);
  auto store = OpenStores(context);
  if (!store) return kExitFailure;
  std::vector<platform::StoredCertificate> certificates;
  // With no STORE argument an empty store name is passed to List.
  if (uint32_t code = store->List(args.empty() ? "" : args[0], &certificates)) {
    return ReportFailure(context, "cert list", code);
  }
  for (const platform::StoredCertificate& certificate : certificates) {
    PrintCertificate(context, certificate);
  }
  return kExitOk;
}

int RunCert(const Context& context, const std::vector<std::string>& args) {
  if (args.empty()) return ReportUsage(context, "cert: missing command", kUsage);
  // Drops the subcommand word before dispatching.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "import") return Import(context, rest);
  if (args[0] == "list") return List(context, rest);
  return ReportUsage(context, "cert: unknown command " + args[0], kUsage);
}

}  // namespace

// Registers the group under "cert" with its usage text and dispatcher.
const CommandGroup kCertCommands = {"cert", kUsage, RunCert};

}  // namespace tellbusctl

// Runs the HTTPS listener with the real request handler on a state directory, the way the
// protocol handler does, until SIGTERM or SIGINT. Used by the end-to-end tests and bench/.
//
//   web_server_harness --state-dir DIR --port N [--certificate-endpoint] [--client-ca CA.pem]
//                      [--log-level trace|debug|info|warn|error] [--no-session-resumption]
//                      [--header-timeout-ms N] [--idle-timeout-ms N]
//                      [--server-certificate CERT.pem --server-key KEY.pem]
//                      [--io-threads N] [--max-handler-threads N]
//
// A given server certificate goes into "My" as "kov", so the certificate check binds it rather
// than making a self-signed one (the benchmark serves the same certificate from nginx).
// Exits 0 after a clean stop, 1 when the service cannot start (the failure is in the log).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/accounts.h"
#include "platform/cert_store.h"
#include "platform/registry.h"
#include "platform/state_db.h"
#include "tellbus/log.h"
#include "xmlapi/cert/server_certificate.h"
#include "xmlapi/framework/event.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/http/listener_options.h"
#include "xmlapi/http/web_server.h"

namespace {

struct HarnessOptions {
  std::string state_dir;
  uint16_t port = 0;
  bool certificate_endpoint = false;
  std::string client_ca;
  std::string server_certificate;
  std::string server_key;
  int log_level = kLogWarn;
  xmlapi::ListenerOptions listener;
};

bool Fail(const std::string& message) {
  std::fprintf(stderr, "web_server_harness: %s\n", message.c_str());
  return false;
}

bool ParseArguments(int argc, char** argv, HarnessOptions* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (name == "--state-dir") {
      options->state_dir = value();
    } else if (name == "--port") {
      options->port = static_cast<uint16_t>(std::atoi(value().c_str()));
    } else if (name == "--certificate-endpoint") {
      options->certificate_endpoint = true;
    } else if (name == "--client-ca") {
      options->client_ca = value();
    } else if (name == "--server-certificate") {
      options->server_certificate = value();
    } else if (name == "--server-key") {
      options->server_key = value();
    } else if (name == "--log-level") {
      if (!CORE::ParseLogLevel(value(), &options->log_level)) return Fail("bad --log-level");
    } else if (name == "--no-session-resumption") {
      options->listener.tls_session_resumption = false;
    } else if (name == "--header-timeout-ms") {
      options->listener.header_timeout = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (name == "--io-threads") {
      options->listener.io_threads = static_cast<unsigned>(std::atoi(value().c_str()));
    } else if (name == "--max-handler-threads") {
      options->listener.max_handler_threads = static_cast<unsigned>(std::atoi(value().c_str()));
    } else if (name == "--idle-timeout-ms") {
      options->listener.idle_timeout = std::chrono::milliseconds(std::atoi(value().c_str()));
    } else if (name == "--max-connections") {
      options->listener.max_connections = static_cast<unsigned>(std::atoi(value().c_str()));
    } else if (name == "--tls-handshake-timeout-ms") {
      options->listener.tls_handshake_timeout =
          std::chrono::milliseconds(std::atoi(value().c_str()));
    } else {
      return Fail("unknown argument " + name);
    }
  }
  if (options->state_dir.empty() || options->port == 0) return Fail("--state-dir and --port");
  return true;
}

// The registry, accounts, certificate stores and TLS bindings of the state directory.
bool OpenState(const std::string& dir, std::shared_ptr<platform::StateDb>* db) {
  std::string message;
  if (platform::StateDb::Open(dir, db, &message) != 0) return Fail(message);
  platform::SetRegistry((*db)->registry());
  std::shared_ptr<platform::Accounts> accounts;
  std::shared_ptr<platform::CertificateStore> store;
  std::shared_ptr<platform::TlsBindings> bindings;
  if (platform::OpenAccounts(**db, &accounts, &message) != 0 ||
      platform::OpenCertificateStore(**db, &store, &message) != 0 ||
      platform::OpenTlsBindings(**db, &bindings, &message) != 0) {
    return Fail(message);
  }
  platform::SetAccounts(accounts);
  platform::SetCertificateStore(store);
  platform::SetTlsBindings(bindings);
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Adds the PEM certificate at `path` (with the key at `key_path` when given) to `store`.
bool AddCertificate(const std::string& store, const std::string& path, const std::string& key_path,
                    const std::string& friendly_name) {
  std::vector<uint8_t> der;
  std::string key = key_path.empty() ? std::string() : ReadFile(key_path);
  platform::StoredCertificate added;
  if (platform::DecodeCertificatePem(ReadFile(path), &der) != 0 ||
      platform::CertificateStoreService().Add(store, der, key, friendly_name, &added) != 0) {
    return Fail("cannot add " + path + " to " + store);
  }
  return true;
}

// Waits for SIGTERM or SIGINT (blocked in every thread) and then closes the server.
void CloseOnSignal(xmlapi::ManualResetEvent* close_server) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, close_server] {
    int received = 0;
    sigwait(&signals, &received);
    close_server->Set();
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  HarnessOptions options;
  if (!ParseArguments(argc, argv, &options)) return 2;
  CORE::SetLogLevel(options.log_level);
  std::shared_ptr<platform::StateDb> db;
  if (!OpenState(options.state_dir, &db)) return 1;
  if (!options.client_ca.empty() && !AddCertificate("Root", options.client_ca, "", "")) return 1;
  if (!options.server_certificate.empty() &&
      !AddCertificate("My", options.server_certificate, options.server_key, "kov")) {
    return 1;
  }

  xmlapi::ProcessSettings settings;
  settings.https_port = options.port;
  settings.x509_ssl_cert_auth = options.certificate_endpoint;
  settings.x509_cert_auth = options.certificate_endpoint ? 1 : 0;
  xmlapi::SetSettings(settings);
  if (!xmlapi::CheckServerCertificate()) {
    Fail("no server certificate");
    return 1;
  }
  xmlapi::SetListenerOptionsForTest(options.listener);

  xmlapi::ManualResetEvent close_server;
  CloseOnSignal(&close_server);
  int result = xmlapi::WebServerThread(options.port, options.certificate_endpoint, close_server);
  return result == 0 ? 0 : 1;
}

#pragma once

// A blocking HTTPS client on OpenSSL for tests of the listener: one connection, requests written
// as raw text, answers read back with their status, headers and body.

#include <map>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace xmlapi::testing {

struct TestResponse {
  int status = 0;  // 0 when the connection ended before an answer
  std::string reason;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class TlsTestClient {
 public:
  TlsTestClient();
  ~TlsTestClient();
  TlsTestClient(const TlsTestClient&) = delete;
  TlsTestClient& operator=(const TlsTestClient&) = delete;

  // Presents this certificate (DER) and key (PEM) when the server asks for one.
  void UseClientCertificate(const std::vector<unsigned char>& der, const std::string& key_pem);

  // Connects to 127.0.0.1:port and completes the handshake; every read waits at most
  // `read_timeout_ms`.
  bool Connect(unsigned short port, int read_timeout_ms = 5000);

  bool Write(const std::string& bytes);

  // Reads one answer (Content-Length framed).
  TestResponse Read();

  // A request and its answer.
  TestResponse Send(const std::string& method, const std::string& target,
                    const std::string& body = "", const std::string& extra_headers = "");

  // True when the server has closed the connection (a read sees the end, an error or a reset).
  bool WaitForClose();

  // The certificate the server presented, DER.
  std::vector<unsigned char> ServerCertificate();

 private:
  bool ReadMore();

  ssl_ctx_st* ctx_ = nullptr;
  ssl_st* ssl_ = nullptr;
  int fd_ = -1;
  std::string pending_;
  int last_error_ = 0;  // SSL_get_error of the last read
};

}  // namespace xmlapi::testing

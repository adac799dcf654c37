/*
 * Drives one blocking TLS connection to a loopback server for tests. Connect opens the socket with
 * a receive timeout and completes the handshake, and Write sends raw request text. Read pulls
 * decrypted bytes through ReadMore into pending_ until a whole header block and its Content-Length
 * body are buffered. Bytes past one answer stay in pending_ for the next Read. last_error_ records
 * how the last read ended, so WaitForClose can tell a closed connection from a timeout.
 * UseClientCertificate configures the context that each connection's SSL object is created from,
 * so it has to be called before Connect.
 */
#include "tls_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>

namespace xmlapi::testing {

// No verify mode is set on the context, so OpenSSL's default of not verifying the peer applies and
// tests inspect the server's certificate through ServerCertificate.
TlsTestClient::TlsTestClient() : ctx_(SSL_CTX_new(TLS_client_method())) {
  // A server that drops a connection must fail the client's write, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
}

TlsTestClient::~TlsTestClient() {
  // ssl_ stays null when Connect fails before the handshake. SSL_free does not close a descriptor
  // handed over with SSL_set_fd, so the socket is closed separately.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (fd_ >= 0) close(fd_);
  SSL_CTX_free(ctx_);
}

void TlsTestClient::UseClientCertificate(const std::vector<unsigned char>& der,
                                         const std::string& key_pem) {
  SSL_CTX_use_certificate_ASN1(ctx_, static_cast<int>(der.size()), der.data());
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  // No password callback is given, so the key PEM must be unencrypted.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  // SSL_CTX_use_PrivateKey takes its own reference, so the local key is freed right after.
  SSL_CTX_use_PrivateKey(ctx_, key);
  EVP_PKEY_free(key);
  BIO_free(bio);
}

bool TlsTestClient::Connect(unsigned short port, int read_timeout_ms) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Milliseconds are split into seconds and microseconds, for example 2500 becomes {2, 500000}.
  timeval timeout{read_timeout_ms / 1000, (read_timeout_ms % 1000) * 1000};
  // With SO_RCVTIMEO set, a silent server makes SSL_read fail after the timeout instead of
  // blocking the test forever.
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure ssl_ stays null while fd_ is open; the destructor closes it.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  bool connected = SSL_connect(ssl_) == 1;
  // Clearing the thread's error queue keeps a failed handshake from colouring the SSL_get_error
  // result of a later read.
  ERR_clear_error();
  return connected;
}

bool TlsTestClient::Write(const std::string& bytes) {
  // Any short write counts as failure.
  return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
         static_cast<int>(bytes.size());
}

bool TlsTestClient::ReadMore() {
  // 16384 bytes is the largest plaintext a single TLS record carries.
  char chunk[16384];
  int n = SSL_read(ssl_, chunk, sizeof chunk);
  // The reason is kept for WaitForClose; a timeout shows up as a want-read error.
  last_error_ = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, n);
  ERR_clear_error();
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

TestResponse TlsTestClient::Read() {
  TestResponse response;
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!ReadMore()) return response;
  }
  std::string head = pending_.substr(0, end);
  // The four separator bytes are dropped with the head, so pending_ starts at the body.
  pending_.erase(0, end + 4);
  size_t line_end = head.find("\r\n");
  std::string status_line = head.substr(0, line_end);
  // For "HTTP/1.1 200 OK" the code sits at offsets 9 to 11 and the reason starts at 13.
  response.status = std::stoi(status_line.substr(9, 3));
  response.reason = status_line.size() > 13 ? status_line.substr(13) : "";
  size_t length = 0;
  // Each pass takes the line after the previous CRLF; the last header has no CRLF and runs to the
  // end of head, after which the loop stops.
  while (line_end != std::string::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The value starts two characters after the colon, which assumes exactly one space.
    std::string value = line.substr(colon + 2);
    // Without this header length stays 0 and the answer has an empty body.
    if (name == "content-length") length = std::stoul(value);
    response.headers.emplace(name, value);
  }
  while (pending_.size() < length) {
    // A body cut short discards the parsed head and returns status 0.
    if (!ReadMore()) return TestResponse{};
  }
  response.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return response;
}

TestResponse TlsTestClient::Send(const std::string& method, const std::string& target,
                                 const std::string& body, const std::string& extra_headers) {
  // Content-Length is always sent, even as 0. Each header in extra_headers must end in its own
  // CRLF.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: desktop.example.test\r\n" +
                        extra_headers + "Content-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  if (!Write(request)) return TestResponse{};
  return Read();
}

bool TlsTestClient::WaitForClose() {
  while (ReadMore()) {
  }
  // A read that timed out wants more data: the connection is still open.
  return last_error_ == SSL_ERROR_ZERO_RETURN || last_error_ == SSL_ERROR_SYSCALL ||
         last_error_ == SSL_ERROR_SSL;
}

std::vector<unsigned char> TlsTestClient::ServerCertificate() {
  // The get0 call takes no reference, so the certificate is not freed here.
  X509* certificate = SSL_get0_peer_certificate(ssl_);
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  // i2d_X509 allocates der and returns a negative length on failure, which yields an empty vector.
  std::vector<unsigned char> bytes(der, der + std::max(length, 0));
  OPENSSL_free(der);
  return bytes;
}

}  // namespace xmlapi::testing

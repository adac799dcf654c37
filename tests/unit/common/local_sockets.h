#pragma once

// Real IPv4 sockets of the test process on the loopback address, for tests that look the process's
// sockets up in the machine's socket tables.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace xmlapi::testing {

// A socket bound to 127.0.0.1 on a port the system picks; a TCP one also listens. fd() is -1 when
// the socket could not be made.
class LocalSocket {
 public:
  static LocalSocket TcpListener() { return LocalSocket(SOCK_STREAM); }
  static LocalSocket BoundUdp() { return LocalSocket(SOCK_DGRAM); }

  LocalSocket(LocalSocket&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
  LocalSocket(const LocalSocket&) = delete;
  LocalSocket& operator=(const LocalSocket&) = delete;
  ~LocalSocket() {
    if (fd_ >= 0) close(fd_);
  }

  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  explicit LocalSocket(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd_, 4) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(address.sin_port);
  }

  int fd_;
  uint16_t port_ = 0;
};

}  // namespace xmlapi::testing

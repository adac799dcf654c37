/*
 * Sends one HTTP/1.1 request to a loopback port and turns the raw answer into a status and a JSON
 * body. Http writes the whole request with "Connection: close" and reads until the server closes.
 * ParseResponse takes the three characters after the first space as the status and parses
 * everything after the blank line as JSON without throwing. A failed connect or write, or an
 * answer with no header end, leaves status 0.
 */
#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace agentsim::testing {
namespace {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string data;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof(chunk))) > 0) data.append(chunk, static_cast<size_t>(n));
  return data;
}

HttpResult ParseResponse(const std::string& raw) {
  HttpResult result;
  const size_t space = raw.find(' ');
  const size_t header_end = raw.find("\r\n\r\n");
  if (space == std::string::npos || header_end == std::string::npos) return result;
  result.status = std::stoi(raw.substr(space + 1, 3));
  // With exceptions off, a body that is not JSON, or an empty one, becomes a discarded value
  // rather than throwing.
  result.body = nlohmann::json::parse(raw.substr(header_end + 4), nullptr, false);
  return result;
}

}  // namespace

HttpResult Http(uint16_t port, const std::string& method, const std::string& target,
                const std::string& body) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      WriteAll(fd, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       "Content-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)) {
    raw = ReadToEnd(fd);
  }
  ::close(fd);
  return ParseResponse(raw);
}

}  // namespace agentsim::testing

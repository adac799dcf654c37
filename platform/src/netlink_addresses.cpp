/*
 * Lists the machine's IPv4 and IPv6 addresses with one RTM_GETADDR dump request on a NETLINK_ROUTE
 * socket. DumpKernelAddresses opens the socket, SendDumpRequest sends the request, and ReceiveDump
 * walks the reply messages through TakeMessage. TakeMessage ends the dump on NLMSG_DONE or
 * NLMSG_ERROR and hands address messages to ReadAddress. Failures come back as Windows error
 * numbers built from errno.
 */
#include "netlink_addresses.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errno_error.h"

#ifndef IFA_PROTO
// Lets the switch in ReadAddress match this attribute even with kernel headers that do not define
// it.
#define IFA_PROTO 11
#endif

namespace platform::internal {
namespace {

// Closes the socket when the dump ends, however it ends.
class NetlinkSocket {
 public:
  // A failed socket() leaves fd_ negative, which the caller checks and the destructor skips;
  // SOCK_CLOEXEC keeps the descriptor out of child processes.
  NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // Copying is deleted so exactly one object closes the descriptor.
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

uint32_t SendDumpRequest(int fd, uint32_t seq) {
  struct {
    nlmsghdr header;
    ifaddrmsg body;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_GETADDR;
  // NLM_F_DUMP with family AF_UNSPEC asks for every address of every family in one multipart
  // reply.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.ifa_family = AF_UNSPEC;
  // A zeroed netlink address, with port id 0, sends the request to the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = sendto(fd, &request, request.header.nlmsg_len, 0,
                        reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  return sent < 0 ? ErrorFromErrno(errno) : kErrorSuccess;
}

// Fills `out` from one RTM_NEWADDR message; false for families other than IPv4 and IPv6.
bool ReadAddress(const nlmsghdr* message, KernelAddress* out) {
  const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(message));
  uint16_t family = info->ifa_family == AF_INET    ? kAfInet
                    : info->ifa_family == AF_INET6 ? kAfInet6
                                                   : kAfUnspec;
  if (family == kAfUnspec) return false;
  out->index = info->ifa_index;
  out->prefix_length = info->ifa_prefixlen;
  out->scope = info->ifa_scope;
  out->flags = info->ifa_flags;
  out->address.family = family;
  size_t size = out->address.Size();
  bool have_local = false;
  // The length counts only the attribute bytes after the ifaddrmsg; RTA_OK stops at an attribute
  // that would run past them.
  int length = static_cast<int>(IFA_PAYLOAD(message));
  for (const rtattr* attr = IFA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    size_t payload = RTA_PAYLOAD(attr);
    switch (attr->rta_type) {
      case IFA_LOCAL:  // the address itself on point-to-point links, where IFA_ADDRESS is the peer
        // An attribute shorter than the address size (4 bytes for IPv4, 16 for IPv6) is skipped.
        if (payload < size) break;
        std::memcpy(out->address.bytes.data(), RTA_DATA(attr), size);
        have_local = true;
        break;
      case IFA_ADDRESS:
        // IFA_LOCAL wins whichever order the two attributes arrive in: it overwrites an earlier
        // IFA_ADDRESS and blocks a later one.
        if (payload < size || have_local) break;
        std::memcpy(out->address.bytes.data(), RTA_DATA(attr), size);
        break;
      case IFA_FLAGS:
        // The 32-bit IFA_FLAGS replaces the 8-bit ifa_flags copied above.
        if (payload >= sizeof(uint32_t)) std::memcpy(&out->flags, RTA_DATA(attr), sizeof(uint32_t));
        break;
      case IFA_PROTO:
        if (payload >= 1) out->proto = *static_cast<const uint8_t*>(RTA_DATA(attr));
        break;
      default:
        break;
    }
  }
  return true;
}

enum class Step { kMore, kDone };

// Takes one message of the dump: an address is added, the end or an error finishes the dump.
Step TakeMessage(const nlmsghdr* message, uint32_t seq, std::vector<KernelAddress>* addresses,
                 uint32_t* result) {
  // Messages carrying another sequence number are skipped, and reading goes on.
  if (message->nlmsg_seq != seq) return Step::kMore;
  if (message->nlmsg_type == NLMSG_DONE) {
    *result = kErrorSuccess;
    return Step::kDone;
  }
  if (message->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
    // A message too short to hold nlmsgerr is treated as invalid data; the kernel stores a negated
    // errno, so it is negated back here.
    bool complete = message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr));
    *result = complete ? ErrorFromErrno(-error->error) : kErrorInvalidData;
    return Step::kDone;
  }
  KernelAddress address;
  // The length check comes first so that ReadAddress never reads past a short message.
  if (message->nlmsg_type == RTM_NEWADDR && message->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg)) &&
      ReadAddress(message, &address)) {
    addresses->push_back(address);
  }
  return Step::kMore;
}

// Reads answers until the end of the dump. Returns 0 or a Windows error number.
uint32_t ReceiveDump(int fd, uint32_t seq, std::vector<KernelAddress>* addresses) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
    // A recv interrupted by a signal is simply retried.
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return ErrorFromErrno(errno);
    // An empty read is taken as a broken reply, not as the end of the dump.
    if (received == 0) return kErrorInvalidData;
    size_t size = static_cast<size_t>(received);
    size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
      const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data() + offset);
      // A header claiming less than its own size, or more than the bytes left, ends the walk of
      // this datagram, and the loop reads the next one.
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - offset) break;
      uint32_t result = kErrorSuccess;
      if (TakeMessage(message, seq, addresses, &result) == Step::kDone) return result;
      // Messages start on 4-byte boundaries, so nlmsg_len 74 advances the offset by 76.
      offset += NLMSG_ALIGN(message->nlmsg_len);
    }
  }
}

}  // namespace

uint32_t DumpKernelAddresses(std::vector<KernelAddress>* addresses) {
  NetlinkSocket socket;
  if (socket.fd() < 0) return ErrorFromErrno(errno);
  // Each call opens its own socket and sends a single request, so a fixed sequence number is
  // enough.
  constexpr uint32_t kSeq = 1;
  if (uint32_t error = SendDumpRequest(socket.fd(), kSeq)) return error;
  std::vector<KernelAddress> dumped;
  if (uint32_t error = ReceiveDump(socket.fd(), kSeq, &dumped)) return error;
  *addresses = std::move(dumped);
  return kErrorSuccess;
}

}  // namespace platform::internal

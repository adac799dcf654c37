#include "platform/socket_tables.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/file_contents.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kTcpListen = 0x0A;  // the kernel's TCP_LISTEN state

struct Endpoint {
  SocketOwnerRow row;
  uint8_t state = 0;
  uint64_t inode = 0;
};

// The whitespace-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = line.find_first_not_of(' ');
  while (at != std::string_view::npos) {
    size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    at = line.find_first_not_of(' ', end);
  }
  return fields;
}

template <typename Number>
bool ParseNumber(std::string_view text, int base, Number* number) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *number, base);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel prints the 32-bit word that holds it in network
// order, so the word's bytes in memory are the address's bytes; then the port in hex.
bool ParseAddress(std::string_view text, SocketOwnerRow* row) {
  if (text.size() != 13 || text[8] != ':') return false;
  uint32_t word = 0;
  if (!ParseNumber(text.substr(0, 8), 16, &word)) return false;
  std::memcpy(row->local_address.data(), &word, sizeof word);
  return ParseNumber(text.substr(9), 16, &row->local_port);
}

// One row of /proc/net/tcp or /proc/net/udp:
// "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...".
bool ParseRow(std::string_view line, Endpoint* endpoint) {
  std::vector<std::string_view> fields = Fields(line);
  return fields.size() >= 10 && ParseAddress(fields[1], &endpoint->row) && fields[3].size() == 2 &&
         ParseNumber(fields[3], 16, &endpoint->state) &&
         ParseNumber(fields[9], 10, &endpoint->inode);
}

// Every row of the table at `path` (its first line is the column header).
uint32_t ReadEndpoints(const std::string& path, std::vector<Endpoint>* endpoints) {
  std::string contents;
  uint32_t error = ReadFileContents(path, &contents);
  if (error != kErrorSuccess) return error;
  std::string_view rest = contents;
  bool header = true;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (header || line.find_first_not_of(' ') == std::string_view::npos) {
      header = false;
      continue;
    }
    Endpoint endpoint;
    if (!ParseRow(line, &endpoint)) return kErrorInvalidData;
    endpoints->push_back(endpoint);
  }
  return kErrorSuccess;
}

// The process ids under `proc_root`, lowest first, so that a socket shared after a fork goes to
// the process that made it (as a rule the lowest id).
std::vector<uint32_t> ProcessIds(const std::string& proc_root) {
  std::vector<uint32_t> pids;
  std::error_code ec;
  for (fs::directory_iterator it(proc_root, ec), end; !ec && it != end; it.increment(ec)) {
    uint32_t pid = 0;
    if (ParseNumber(it->path().filename().native(), 10, &pid) && pid != 0) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The inode of a descriptor link "socket:[12345]", or 0.
uint64_t SocketInode(const fs::path& link) {
  std::error_code ec;
  const std::string target = fs::read_symlink(link, ec).native();
  constexpr std::string_view kPrefix = "socket:[";
  if (ec || !target.starts_with(kPrefix) || !target.ends_with(']')) return 0;
  uint64_t inode = 0;
  std::string_view digits(target);
  digits = digits.substr(kPrefix.size(), digits.size() - kPrefix.size() - 1);
  return ParseNumber(digits, 10, &inode) ? inode : 0;
}

// Sets each endpoint's pid from the descriptors of the processes, stopping once every socket has
// its owner. Processes that end or refuse us meanwhile are passed over.
void AssignOwners(const std::string& proc_root, std::vector<Endpoint>* endpoints) {
  std::unordered_map<uint64_t, uint32_t> owners;  // inode -> pid, 0 while unknown
  for (const Endpoint& endpoint : *endpoints) {
    if (endpoint.inode != 0) owners.emplace(endpoint.inode, 0);
  }
  size_t unknown = owners.size();
  for (uint32_t pid : ProcessIds(proc_root)) {
    if (unknown == 0) break;
    std::error_code ec;
    const fs::path fd_dir = fs::path(proc_root) / std::to_string(pid) / "fd";
    for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
      auto owner = owners.find(SocketInode(it->path()));
      if (owner == owners.end() || owner->second != 0) continue;
      owner->second = pid;
      --unknown;
    }
  }
  for (Endpoint& endpoint : *endpoints) {
    if (endpoint.inode != 0) endpoint.row.pid = owners[endpoint.inode];
  }
}

uint32_t CopyRows(const std::vector<Endpoint>& endpoints, std::span<SocketOwnerRow> rows,
                  size_t* count) {
  *count = endpoints.size();
  if (rows.size() < endpoints.size()) return kErrorInsufficientBuffer;
  std::transform(endpoints.begin(), endpoints.end(), rows.begin(),
                 [](const Endpoint& endpoint) { return endpoint.row; });
  return kErrorSuccess;
}

class ProcSocketTables : public SocketTables {
 public:
  explicit ProcSocketTables(std::string proc_root) : proc_root_(std::move(proc_root)) {}

  uint32_t TcpListeners(std::span<SocketOwnerRow> rows, size_t* count) override {
    return Table("/net/tcp", /*listeners_only=*/true, rows, count);
  }
  uint32_t UdpEndpoints(std::span<SocketOwnerRow> rows, size_t* count) override {
    return Table("/net/udp", /*listeners_only=*/false, rows, count);
  }

 private:
  uint32_t Table(const char* file, bool listeners_only, std::span<SocketOwnerRow> rows,
                 size_t* count) {
    std::vector<Endpoint> endpoints;
    uint32_t error = ReadEndpoints(proc_root_ + file, &endpoints);
    if (error != kErrorSuccess) return error;
    if (listeners_only) {
      std::erase_if(endpoints,
                    [](const Endpoint& endpoint) { return endpoint.state != kTcpListen; });
    }
    // A caller that only asks for the size is answered without walking every process.
    if (rows.size() >= endpoints.size()) AssignOwners(proc_root_, &endpoints);
    return CopyRows(endpoints, rows, count);
  }

  const std::string proc_root_;
};

// The tables in use. Tables once set stay alive, so that a reference from SystemSocketTables()
// never dangles.
struct GlobalTables {
  std::mutex mu;
  std::vector<std::shared_ptr<SocketTables>> all;  // guarded by mu
  std::atomic<SocketTables*> current{nullptr};

  GlobalTables() { Set(NewProcSocketTables()); }
  void Set(std::shared_ptr<SocketTables> tables) {
    std::lock_guard lock(mu);
    current.store(tables.get(), std::memory_order_release);
    all.push_back(std::move(tables));
  }
};

GlobalTables& Global() {
  static GlobalTables global;
  return global;
}

}  // namespace

std::shared_ptr<SocketTables> NewProcSocketTables(std::string proc_root) {
  return std::make_shared<ProcSocketTables>(std::move(proc_root));
}

SocketTables& SystemSocketTables() { return *Global().current.load(std::memory_order_acquire); }

void SetSocketTables(std::shared_ptr<SocketTables> tables) {
  if (!tables) tables = NewProcSocketTables();
  Global().Set(std::move(tables));
}

}  // namespace platform

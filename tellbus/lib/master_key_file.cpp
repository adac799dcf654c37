/*
 * Loads the vault's master key from a file, first creating it when it is missing and creation is
 * allowed. LoadMasterKey decides whether to create; CreateKeyFile writes random bytes to a scratch
 * file and hard-links it to the final path; ReadKeyFile then opens the file, vets it with
 * CheckFile and reads exactly kVaultKeySize bytes. Failures return false with readable text in
 * `*error`.
 */
#include "master_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vault_crypto.h"

namespace CORE::internal {
namespace {

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Partial writes advance `done` and EINTR retries; a write of zero bytes counts as failure so the
// loop cannot spin. The fsync puts the key on disk before it is linked into place.
bool WriteAll(int fd, const SecretBytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

// Writes a new key to a scratch file and links it to `path`: link() never replaces a file, so
// when another process made the key first, its key stays and is the one read afterwards.
bool CreateKeyFile(const std::string& path, std::string* error) {
  SecretBytes key;
  if (!RandomBytes(kVaultKeySize, &key)) {
    *error = "no random bytes for a new master key";
    return false;
  }
  // The pid in the name keeps processes starting together apart, and the unlink clears a leftover
  // from an earlier run with the same pid.
  const std::string scratch = path + ".new." + std::to_string(::getpid());
  ::unlink(scratch.c_str());
  {
    FileDescriptor fd(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0 || !WriteAll(fd.get(), key)) {
      *error = Errno("cannot write " + scratch);
      ::unlink(scratch.c_str());
      return false;
    }
  }
  // EEXIST counts as success: the other process's key is then the one ReadKeyFile reads.
  const bool linked = ::link(scratch.c_str(), path.c_str()) == 0 || errno == EEXIST;
  if (!linked) *error = Errno("cannot create " + path);
  ::unlink(scratch.c_str());
  return linked;
}

bool CheckFile(const std::string& path, const struct stat& facts, std::string* error) {
  if (!S_ISREG(facts.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  // Any group or other bit fails: mode 0640 gives 0040 here and the message shows "0640".
  if ((facts.st_mode & 0077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.st_mode & 07777));
    *error = path + " is open to group or others (mode " + mode +
             "); refusing to use it: make it readable by its owner only (chmod 600)";
    return false;
  }
  if (facts.st_size != static_cast<off_t>(kVaultKeySize)) {
    *error = path + " does not hold a master key (" + std::to_string(facts.st_size) +
             " bytes instead of " + std::to_string(kVaultKeySize) + ")";
    return false;
  }
  return true;
}

bool ReadKeyFile(const std::string& path, SecretBytes* key, std::string* error) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat facts {};
  // fstat on the open descriptor, so CheckFile judges the very file that is read; O_NOFOLLOW
  // refuses a symlink.
  if (fd.get() < 0 || ::fstat(fd.get(), &facts) != 0) {
    *error = Errno("cannot open " + path);
    return false;
  }
  if (!CheckFile(path, facts, error)) return false;
  SecretBytes bytes(kVaultKeySize);
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  // A single read must return the whole key; a short read is an error.
  if (n != static_cast<ssize_t>(bytes.size())) {
    *error = n < 0 ? Errno("cannot read " + path) : path + " is shorter than a master key";
    return false;
  }
  *key = std::move(bytes);
  return true;
}

}  // namespace

bool LoadMasterKey(const std::string& path, bool may_create, SecretBytes* key, std::string* error) {
  // Only ENOENT leads to creation; any other access failure falls through to ReadKeyFile, which
  // reports it.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    if (!may_create) {
      *error = path + " is missing, but the state file holds keys wrapped under it";
      return false;
    }
    if (!CreateKeyFile(path, error)) return false;
  }
  return ReadKeyFile(path, key, error);
}

}  // namespace CORE::internal

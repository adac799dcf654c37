#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/error.h"

namespace platform::internal {

// The Windows error number that callers of the platform expect for a failed system call.
inline uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case ENOMEM:
    case ENOBUFS:
      return kErrorNotEnoughMemory;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorBadPathname;
    default:
      return kErrorInvalidData;
  }
}

}  // namespace platform::internal

#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Platform calls return a Windows error number: 0 is success. These are the ones the stand-ins
// produce; FormatError() has an English text for each.
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorAccessDenied = 5,
  kErrorWriteFault = 29,
  kErrorNotSupported = 50,
  kErrorInvalidData = 13,
  kErrorNotEnoughMemory = 8,
  kErrorWrongOldPassword = 86,  // ERROR_INVALID_PASSWORD
  kErrorInvalidParameter = 87,
  kErrorInsufficientBuffer = 122,
  kErrorAlreadyExists = 183,
  kErrorMoreData = 234,
  kErrorNoMoreItems = 259,
  kErrorBadPathname = 161,
  kErrorLogonFailure = 1326,
  kErrorAccountRestriction = 1327,
  kErrorPasswordExpired = 1330,
  kErrorAccountDisabled = 1331,
  kErrorNoneMapped = 1332,
  kErrorNoSuchAlias = 1376,
  kErrorMemberNotInAlias = 1377,
  kErrorMemberInAlias = 1378,
  kErrorAliasExists = 1379,
  kErrorBadDatabase = 1009,  // ERROR_BADDB: the state file is not a usable database
  kErrorPasswordMustChange = 1907,
  kErrorPasswordPolicy = 2245,  // NERR_PasswordTooShort
  kErrorNoSuchLogonSession = 1312,
  kErrorInvalidAcl = 1336,
  kErrorInvalidSid = 1337,
  kErrorInvalidSecurityDescr = 1338,
  // Certificate trust (HRESULT values, as the trust checks report them).
  kErrorCertExpired = 0x800B0101,        // CERT_E_EXPIRED: outside a validity period
  kErrorCertUntrustedRoot = 0x800B0109,  // CERT_E_UNTRUSTEDROOT: no chain to a trusted root
  kErrorCertWrongUsage = 0x800B0110,     // CERT_E_WRONG_USAGE
  kErrorCertSignature = 0x80096004,      // TRUST_E_CERT_SIGNATURE
};

// English text for a Windows error number; unknown numbers give "Unknown error N".
std::string FormatError(uint32_t code);

}  // namespace platform

/*
 * Turns platform error codes into fixed English messages from a table that is built once on the
 * first call and only read afterwards. A code the table lacks yields "Unknown error " followed by
 * its decimal number, so the result is never empty. The texts match the standard Windows system
 * messages for those codes, which the platform's other functions return, as ErrorFromErrno does.
 */
#include "platform/error.h"

#include <string>
#include <unordered_map>

namespace platform {

std::string FormatError(uint32_t code) {
  // A function-local static is initialized once, thread-safely, and being const it is only read,
  // so concurrent calls need no lock.
  static const std::unordered_map<uint32_t, const char*> kTexts = {
      {kErrorSuccess, "The operation completed successfully."},
      {kErrorFileNotFound, "The system cannot find the file specified."},
      {kErrorAccessDenied, "Access is denied."},
      {kErrorWriteFault, "The system cannot write to the specified device."},
      {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
      {kErrorInvalidData, "The data is invalid."},
      {kErrorNotSupported, "The request is not supported."},
      {kErrorWrongOldPassword, "The specified network password is not correct."},
      {kErrorInvalidParameter, "The parameter is incorrect."},
      {kErrorInsufficientBuffer, "The data area passed to a system call is too small."},
      {kErrorBadPathname, "The specified path is invalid."},
      {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
      {kErrorMoreData, "More data is available."},
      {kErrorNoMoreItems, "No more data is available."},
      {kErrorBadDatabase, "The configuration registry database is corrupt."},
      {kErrorLogonFailure, "The user name or password is incorrect."},
      {kErrorAccountRestriction, "Account restrictions are preventing this user from signing in."},
      {kErrorPasswordExpired, "The password for this account has expired."},
      {kErrorAccountDisabled,
       "This user can't sign in because this account is currently disabled."},
      {kErrorNoneMapped, "No mapping between account names and security IDs was done."},
      {kErrorNoSuchAlias, "The specified local group does not exist."},
      {kErrorMemberNotInAlias, "The specified account name is not a member of the group."},
      {kErrorMemberInAlias, "The specified account name is already a member of the group."},
      {kErrorAliasExists, "The specified local group already exists."},
      {kErrorPasswordMustChange, "The user's password must be changed before signing in."},
      {kErrorPasswordPolicy,
       "The password does not meet the password policy requirements. Check the minimum password "
       "length, password complexity and password history requirements."},
      {kErrorNoSuchLogonSession,
       "A specified logon session does not exist. It may already have "
       "been terminated."},
      {kErrorInvalidAcl, "The access control list (ACL) structure is invalid."},
      {kErrorInvalidSid, "The security ID structure is invalid."},
      {kErrorInvalidSecurityDescr, "The security descriptor structure is invalid."},
      {kErrorCertExpired,
       "A required certificate is not within its validity period when verifying against the "
       "current system clock or the timestamp in the signed file."},
      {kErrorCertUntrustedRoot,
       "A certificate chain processed, but terminated in a root certificate which is not trusted "
       "by the trust provider."},
      {kErrorCertWrongUsage, "The certificate is not valid for the requested usage."},
      {kErrorCertSignature, "The signature of the certificate cannot be verified."},
  };
  // The table is searched by the exact code; no range or family of codes is grouped.
  auto it = kTexts.find(code);
  if (it != kTexts.end()) return it->second;
  // An unlisted code such as 12345 gives "Unknown error 12345".
  return "Unknown error " + std::to_string(code);
}

}  // namespace platform

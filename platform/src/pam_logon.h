#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::internal {

// The PAM service every logon and password change of the machine's users goes through.
inline constexpr char kPamService[] = "pelu-xmlapi";

// One PAM transaction for `user`: pam_authenticate with `password`, then pam_acct_mgmt. Answers
// 0, 1326 (wrong name or password, or a user PAM does not know), 1331 (disabled, expired or
// locked account), 1330 (password expired), 1907 (a new password is required).
// `authenticated_user` gets the user name PAM ended with, which a module may have rewritten (a
// directory's spelling of the name, say). Takes no lock of the platform: PAM modules may block
// on a directory for a long time.
uint32_t PamLogon(std::string_view user, std::string_view password,
                  std::string* authenticated_user);

// pam_authenticate with `old_password`, pam_acct_mgmt, then pam_chauthtok with the old and the
// new password in the conversation. Answers 0, 86 (wrong old password or unknown user), 1331
// (disabled), 2245 (the new password refused), 5 (PAM failed otherwise).
uint32_t PamChangePassword(std::string_view user, std::string_view old_password,
                           std::string_view new_password);

}  // namespace platform::internal

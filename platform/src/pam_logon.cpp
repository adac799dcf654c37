// PAM transactions on the service's own PAM stack: the conversation hands over the password
// and nothing else, and leaves no copy of it behind.
#include "pam_logon.h"

#include <openssl/crypto.h>
#include <security/pam_appl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/error.h"

namespace platform::internal {

namespace {

// What the conversation answers. The views point at the caller's passwords; copies exist only
// in the replies, which PAM owns (and wipes) once handed over.
struct Answers {
  std::string_view password;      // the password to authenticate with (the old one on a change)
  std::string_view new_password;  // empty outside a password change
};

bool ContainsNoCase(std::string_view text, std::string_view word) {
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  }
  return false;
}

// During a password change the modules ask for the current password and then the new one,
// usually twice ("New password:", "Retype new password:"); only their prompts tell which.
std::string_view AnswerFor(const Answers& answers, const char* prompt) {
  if (answers.new_password.empty()) return answers.password;
  std::string_view text = prompt != nullptr ? prompt : "";
  bool asks_new = ContainsNoCase(text, "new") || ContainsNoCase(text, "retype") ||
                  ContainsNoCase(text, "again") || ContainsNoCase(text, "repeat");
  return asks_new ? answers.new_password : answers.password;
}

// A NUL-terminated copy that PAM frees; nullptr when out of memory.
char* CopyForPam(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

void FreeReplies(pam_response* replies, int count) {
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp != nullptr) {
      OPENSSL_cleanse(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
}

// Hidden prompts get the password; visible prompts (a module asking the name again) are refused,
// as nobody is there to answer them; texts and errors from the modules need no answer.
int Converse(int count, const pam_message** messages, pam_response** replies_out, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto& answers = *static_cast<const Answers*>(data);
  auto* replies =
      static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        replies[i].resp = CopyForPam(AnswerFor(answers, messages[i]->msg));
        if (replies[i].resp == nullptr) {
          FreeReplies(replies, count);
          return PAM_BUF_ERR;
        }
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        FreeReplies(replies, count);
        return PAM_CONV_ERR;
    }
  }
  *replies_out = replies;
  return PAM_SUCCESS;
}

// One PAM handle for one transaction, ended with the last status.
class PamTransaction {
 public:
  PamTransaction(std::string_view user, const Answers& answers)
      : answers_(answers), conversation_{Converse, &answers_} {
    std::string name(user);
    status_ = pam_start(kPamService, name.c_str(), &conversation_, &handle_);
  }
  ~PamTransaction() {
    if (handle_ != nullptr) pam_end(handle_, status_);
  }
  PamTransaction(const PamTransaction&) = delete;
  PamTransaction& operator=(const PamTransaction&) = delete;

  bool started() const { return status_ == PAM_SUCCESS && handle_ != nullptr; }
  int Authenticate() { return status_ = pam_authenticate(handle_, PAM_DISALLOW_NULL_AUTHTOK); }
  int CheckAccount() { return status_ = pam_acct_mgmt(handle_, PAM_DISALLOW_NULL_AUTHTOK); }
  int ChangeAuthToken() { return status_ = pam_chauthtok(handle_, 0); }
  std::string User() const {
    const void* user = nullptr;
    if (pam_get_item(handle_, PAM_USER, &user) != PAM_SUCCESS || user == nullptr) return {};
    return static_cast<const char*>(user);
  }

 private:
  Answers answers_;
  pam_conv conversation_;
  pam_handle_t* handle_ = nullptr;
  int status_ = PAM_SUCCESS;
};

uint32_t FromAuthenticate(int status) {
  switch (status) {
    case PAM_SUCCESS:
      return kErrorSuccess;
    case PAM_MAXTRIES:  // locked out after too many failures
      return kErrorAccountDisabled;
    default:  // wrong password, unknown user, no way to check: all read the same to the client
      return kErrorLogonFailure;
  }
}

uint32_t FromAccount(int status) {
  switch (status) {
    case PAM_SUCCESS:
      return kErrorSuccess;
    case PAM_NEW_AUTHTOK_REQD:
      return kErrorPasswordMustChange;
    case PAM_AUTHTOK_EXPIRED:
      return kErrorPasswordExpired;
    case PAM_ACCT_EXPIRED:
    case PAM_PERM_DENIED:
    case PAM_MAXTRIES:
      return kErrorAccountDisabled;
    default:
      return kErrorLogonFailure;
  }
}

uint32_t FromChangeAuthToken(int status) {
  switch (status) {
    case PAM_SUCCESS:
      return kErrorSuccess;
    case PAM_AUTH_ERR:
    case PAM_AUTHTOK_RECOVERY_ERR:
    case PAM_USER_UNKNOWN:
      return kErrorWrongOldPassword;
    case PAM_AUTHTOK_ERR:
    case PAM_TRY_AGAIN:
      return kErrorPasswordPolicy;
    case PAM_PERM_DENIED:
    case PAM_ACCT_EXPIRED:
      return kErrorAccountDisabled;
    default:
      return kErrorAccessDenied;
  }
}

}  // namespace

uint32_t PamLogon(std::string_view user, std::string_view password,
                  std::string* authenticated_user) {
  if (password.find('\0') != std::string_view::npos) return kErrorLogonFailure;
  PamTransaction pam(user, Answers{password, {}});
  if (!pam.started()) return kErrorLogonFailure;
  if (uint32_t error = FromAuthenticate(pam.Authenticate())) return error;
  uint32_t error = FromAccount(pam.CheckAccount());
  *authenticated_user = pam.User();
  return error;
}

// The old password is checked by the authentication stack first: a module running as root may
// change a password without asking for the old one.
uint32_t PamChangePassword(std::string_view user, std::string_view old_password,
                           std::string_view new_password) {
  if (old_password.find('\0') != std::string_view::npos) return kErrorWrongOldPassword;
  if (new_password.empty() || new_password.find('\0') != std::string_view::npos) {
    return kErrorPasswordPolicy;
  }
  PamTransaction pam(user, Answers{old_password, new_password});
  if (!pam.started()) return kErrorAccessDenied;
  if (pam.Authenticate() != PAM_SUCCESS) return kErrorWrongOldPassword;
  uint32_t account = FromAccount(pam.CheckAccount());
  if (account == kErrorAccountDisabled) return account;
  if (account == kErrorLogonFailure) return kErrorWrongOldPassword;
  return FromChangeAuthToken(pam.ChangeAuthToken());
}

}  // namespace platform::internal

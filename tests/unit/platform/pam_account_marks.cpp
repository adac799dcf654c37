// A PAM module for the tests: it reports the account states a real stack derives from the shadow
// file or a directory, named by its arguments, and can make a known user's check slow.
//   account: must_change=USER (new password required), expired=USER (password expired),
//            disabled=USER (account expired)
//            A user whose password was changed since (see password) is no longer marked.
//   password: records a changed password as the file PAM_TEST_STATE_DIR/USER.changed, as a real
//            stack records the date of the change
//   auth:    map=FROM:TO (renames the user FROM to TO, as a directory's module may fix the
//            spelling of a name)
//            delay (sleeps PAM_TEST_DELAY_MS milliseconds for a user the name service knows, as a
//            password hash would, and leaves the decision to the next module)
#include <pwd.h>
#include <security/pam_modules.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace {

std::string UserOf(pam_handle_t* handle) {
  const char* user = nullptr;
  if (pam_get_user(handle, &user, nullptr) != PAM_SUCCESS || user == nullptr) return {};
  return user;
}

bool Named(int argc, const char** argv, std::string_view option, const std::string& user) {
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(option) && arg.substr(option.size()) == user) return true;
  }
  return false;
}

// The file that says the user changed the password; empty without PAM_TEST_STATE_DIR.
std::string ChangedMarker(const std::string& user) {
  const char* dir = std::getenv("PAM_TEST_STATE_DIR");
  if (dir == nullptr || user.empty() || user.find('/') != std::string::npos) return {};
  return std::string(dir) + "/" + user + ".changed";
}

bool PasswordChanged(const std::string& user) {
  std::string marker = ChangedMarker(user);
  return !marker.empty() && std::filesystem::exists(marker);
}

}  // namespace

extern "C" {

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* handle, int /*flags*/, int argc,
                                   const char** argv) {
  const char* delay = std::getenv("PAM_TEST_DELAY_MS");
  std::string user = UserOf(handle);
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("map=" + user + ":")) continue;
    user = std::string(arg.substr(5 + user.size()));
    if (pam_set_item(handle, PAM_USER, user.c_str()) != PAM_SUCCESS) return PAM_SYSTEM_ERR;
  }
  if (delay != nullptr && getpwnam(user.c_str()) != nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* /*handle*/, int /*flags*/, int /*argc*/,
                              const char** /*argv*/) {
  return PAM_IGNORE;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* handle, int /*flags*/, int argc, const char** argv) {
  std::string user = UserOf(handle);
  bool changed = PasswordChanged(user);
  if (!changed && Named(argc, argv, "must_change=", user)) return PAM_NEW_AUTHTOK_REQD;
  if (!changed && Named(argc, argv, "expired=", user)) return PAM_AUTHTOK_EXPIRED;
  if (Named(argc, argv, "disabled=", user)) return PAM_ACCT_EXPIRED;
  return PAM_SUCCESS;
}

// Runs after the module that stores the password (as "optional" behind a "requisite" one), so
// it sees only a change that happened.
PAM_EXTERN int pam_sm_chauthtok(pam_handle_t* handle, int flags, int /*argc*/,
                                const char** /*argv*/) {
  if ((flags & PAM_UPDATE_AUTHTOK) == 0) return PAM_IGNORE;
  std::string marker = ChangedMarker(UserOf(handle));
  if (!marker.empty()) std::ofstream(marker) << "changed\n";
  return PAM_IGNORE;
}

}  // extern "C"

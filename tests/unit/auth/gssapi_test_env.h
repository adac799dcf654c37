/*
 * Fixture for the GSSAPI tests: a domain-joined sign-in machine whose client announced "gssapi-v2"
 * and holds a channel-binding value. The fake worker is scripted to answer from fixed tables. The
 * fake is installed once per suite. Each SetUp resets the cached GSSAPI settings, clears the
 * worker, sets the SPN, looks up the authorized group and scripts the responders. The responders
 * read legs_, sealed_, groups_ and user_info_fails_ at every message, so tests may change those
 * after SetUp. SubmitLeg, GssapiCall and Closed build the client requests and read back what the
 * worker was sent.
 */
#pragma once

// A domain-joined machine for the GSSAPI tests: the sign-in machine of sign_in_test_env.h, a
// client that announced "gssapi-v2" and got a channel-binding value, and a scripted "WinAuth"
// whose contexts are pairs of fixed tokens.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/unit/auth/sign_in_test_env.h"
#include "tests/unit/common/fake_win_auth.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/auth/gssapi_settings.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {

// Fixed values that the tests compare against. kUserSid is what getUserInfo returns and comes
// first in the stored token groups.
inline constexpr const char* kGssapiSpn = "HOST/desk01.example.test";
inline constexpr const char* kChannelBinding = "6F1C7E2A-0B1D-4E0A-9C55-3C2F43B1A001";
inline constexpr const char* kUserSid = "S-1-5-21-1-2-3-1104";
inline constexpr const char* kDomainUsersSid = "S-1-5-21-1-2-3-513";

// What the scripted worker answers to one client token.
struct ScriptedLeg {
  // The token returned to the client. It may be empty on a final leg.
  std::string server_token;
  std::string username;  // "" while the context is not complete
};

class GssapiTest : public SignInTest {
 protected:
  // The fake worker is installed after the base suite setup and removed before the base teardown,
  // in reverse order.
  static void SetUpTestSuite() {
    SignInTest::SetUpTestSuite();
    FakeWinAuth::Install();
  }
  static void TearDownTestSuite() {
    FakeWinAuth::Remove();
    SignInTest::TearDownTestSuite();
  }

  void SetUp() override {
    SignInTest::SetUp();
    // x509_cert_auth 0 leaves smart-card logon off unless a test joins again with another value.
    JoinDomain(0);
    // Cached settings, including the SPN, are dropped so that each test looks the name up afresh.
    // TearDown drops them again.
    ResetGssapiSettingsForTest();
    FakeWinAuth::Clear();
    FakeWinAuth::SetSpn(kGssapiSpn);
    // SetUp stops if the authorized group cannot be found. The default groups_ include it, so
    // sign-ins pass the entitlement check.
    ASSERT_TRUE(getAuthorizedGroupSid(&group_sid_));
    groups_ = {kDomainUsersSid, group_sid_};
    SessionAddAuthType(session_id_, "gssapi-v2");
    SessionSetChannelBindingToken(session_id_, kChannelBinding);
    ScriptWorker();
  }
  void TearDown() override {
    ResetGssapiSettingsForTest();
    SignInTest::TearDown();
  }

  static void JoinDomain(int x509_cert_auth) {
    ProcessSettings settings;
    settings.domain_joined = true;
    settings.x509_cert_auth = x509_cert_auth;
    SetSettings(settings);
  }

  // Writes the value under "Authentication\" plus name, the same path the settings code reads.
  static void SetGssapiSetting(const std::string& name, const std::string& value) {
    SetSetting("Authentication\\" + name, value);
  }

  // The worker's answers, read at every message so that a test may change them.
  void ScriptWorker() {
    // An unscripted token fails with a fixed error. A user name is added only for a completed
    // context, so a reply without one means the exchange continues.
    FakeWinAuth::SetResponder("GSSAPI_ProcessServerContext",
                              [this](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
                                auto leg = legs_.find(request.get("Token"));
                                if (leg == legs_.end()) {
                                  reply.setError(-2146893044, "The logon attempt failed");
                                  return false;
                                }
                                reply.add("Token", leg->second.server_token);
                                if (!leg->second.username.empty()) {
                                  reply.add("Username", leg->second.username);
                                }
                                return true;
                              });
    FakeWinAuth::SetResponder("GSSAPI_ProcessClientContext",
                              [](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
                                reply.add("Token", "agent-token");
                                return true;
                              });
    FakeWinAuth::SetResponder("GSSAPI_ConvertToUserContext",
                              [](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
                                // "U1" is the handle that releaseUserCtx is expected to receive.
                                reply.add("userCtx", "U1");
                                return true;
                              });
    FakeWinAuth::SetResponder("getUserInfo",
                              [this](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
                                if (user_info_fails_) return false;
                                reply.add("userSID", kUserSid);
                                CORE::PropertyBag groups;
                                for (const std::string& sid : groups_) groups.add("groupSid", sid);
                                reply.addBag("groups", groups);
                                return true;
                              });
    FakeWinAuth::SetResponder("GSSAPI_Decrypt",
                              [this](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
                                // Sealed text missing from sealed_ makes decryption fail.
                                auto sealed = sealed_.find(request.get("Message"));
                                if (sealed == sealed_.end()) return false;
                                reply.add("Message", sealed->second);
                                return true;
                              });
  }

  // One "gssapi" screen leg.
  std::string SubmitLeg(const std::string& context_id, const std::string& token,
                        const std::string& type = "kerberos") {
    return Submit("gssapi", {{"type", type},
                             {"action", "transportSecurityContext"},
                             {"clientContextId", context_id},
                             {"data", token}});
  }

  // Posts one "do-gssapi-call" with the client's cookie; returns its answer element.
  std::string GssapiCall(const Params& params) {
    std::string xml = "<params>";
    for (const auto& [param, value] : params) {
      xml +=
          "<param><name>" + param + "</name><values><value>" + value + "</value></values></param>";
    }
    ClientRequest request;
    request.text = "<?xml version=\"1.0\"?><broker version=\"15.0\"><do-gssapi-call>" + xml +
                   "</params></do-gssapi-call></broker>";
    request.session_cookie = cookie_;
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    const std::string header = kResponseHeader;
    // Drops kResponseHeader and the 9 characters of "</broker>", leaving only the answer element.
    return reply.text.substr(header.size(), reply.text.size() - header.size() - 9);
  }

  // The context id of every "GSSAPI_CloseSecurityContext" sent, in order.
  static std::vector<std::string> Closed() {
    std::vector<std::string> ids;
    for (const CORE::PropertyBag& request :
         FakeWinAuth::RequestsOf("GSSAPI_CloseSecurityContext")) {
      ids.push_back(request.get("ContextId"));
    }
    return ids;
  }

  // "k1" is partial with "s1". "k2" completes with no token. "k2-token" completes and still
  // returns "s2". "n1" completes in a single leg.
  std::map<std::string, ScriptedLeg> legs_ = {
      {"k1", {"s1", ""}},
      {"k2", {"", "EXAMPLE\\alice"}},
      {"k2-token", {"s2", "EXAMPLE\\alice"}},
      {"n1", {"", "EXAMPLE\\alice"}},
  };
  // Maps each sealed value the worker can unseal to its plain text.
  std::map<std::string, std::string> sealed_ = {{"sealed-password", "Correct-Horse-1"},
                                                {"sealed-pin", "246810"}};
  // The group SIDs that getUserInfo reports. SetUp fills it.
  std::vector<std::string> groups_;
  bool user_info_fails_ = false;
  std::string group_sid_;
};

}  // namespace xmlapi::testing

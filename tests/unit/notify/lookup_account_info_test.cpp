// Account look-ups for collaboration: local, cloud and unknown accounts.

#include "xmlapi/notify/lookup_account_info.h"

#include <memory>
#include <string>
#include <vector>

#include "notify_test_env.h"
#include "platform/accounts.h"
#include "platform/machine_facts.h"
#include "tests/unit/common/log_capture.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

class LookupAccountInfoTest : public NotifyTest {
 protected:
  // Fixes the computer name to AGENT01 in the machine-facts key before any look-up, so qualified
  // account strings are predictable. It then installs in-memory accounts: alice with full name and
  // UPN, bob with neither, and carol as a cloud account.
  void SetUp() override {
    NotifyTest::SetUp();
    ASSERT_TRUE(corestring("AGENT01").writeRegistry(std::string(platform::kMachineFactsKey) +
                                                    "\\ComputerName"));
    platform::SetAccounts(platform::NewMemoryAccounts());
    alice_sid_ = Add("alice", "Alice Example", "alice@example.test");
    bob_sid_ = Add("bob", "", "");
    carol_sid_ = Add("carol", "Carol Cloud", "carol@cloud.test", true);
  }
  // Removes the installed accounts before the base teardown, so no later test sees them.
  void TearDown() override {
    platform::SetAccounts(nullptr);
    NotifyTest::TearDown();
  }

  // Records a non-fatal failure if AddAccount returns nonzero, and returns the SID it filled in.
  static std::string Add(const char* name, const char* full_name, const char* upn,
                         bool cloud = false) {
    platform::NewAccount account;
    account.name = name;
    account.full_name = full_name;
    account.upn = upn;
    account.cloud = cloud;
    std::string sid;
    EXPECT_EQ(platform::AccountsService().AddAccount(account, &sid), 0u) << account.name;
    return sid;
  }

  // Repeated ACCOUNT entries keep their order, and SESSIONID is added last.
  static PropertyBag Request(const std::vector<std::string>& accounts, const char* message_id,
                             int session_id) {
    PropertyBag request;
    request.add("MessageId", message_id);
    for (const std::string& account : accounts) request.add("ACCOUNT", account);
    request.addInt("SESSIONID", session_id);
    return request;
  }

  static PropertyBag Valid(const std::string& name, const std::string& email,
                           const std::string& account, const std::string& sid) {
    PropertyBag valid;
    valid.add("Name", name);
    valid.add("Email", email);
    valid.add("Account", account);
    valid.add("Sid", sid);
    return valid;
  }

  LogCapture log_;
  std::string alice_sid_;
  std::string bob_sid_;
  std::string carol_sid_;
};

// Each account is answered in request order: resolved ones with their names and SID (the
// account as the machine names it), the others as invalid; one failure stops none of the rest.
TEST_F(LookupAccountInfoTest, AnswersEveryAccountInRequestOrder) {
  // A bare local name is qualified with the computer name, a UPN resolves to the cloud account
  // under AzureAD, and an already-qualified name is kept. An account without full name or e-mail
  // gets placeholder texts. The unknown account and the empty one are logged with different error
  // codes.
  EXPECT_TRUE(
      Deliver("LookupAccountInfo",
              Request({"alice", "nobody", "carol@cloud.test", "AGENT01\\bob", ""}, "m-1", 4)));
  std::vector<PropertyBag> answers = Posted("LookupAccountInfoResponse");
  ASSERT_EQ(answers.size(), 1u);

  // The whole bag is compared, so order matters: MessageId first, then one entry per requested
  // account, then SESSIONID last.
  PropertyBag expected;
  expected.add("MessageId", "m-1");
  expected.addBag("ValidAccount",
                  Valid("Alice Example", "alice@example.test", "AGENT01\\alice", alice_sid_));
  expected.add("InvalidAccount", "nobody");
  expected.addBag("ValidAccount",
                  Valid("Carol Cloud", "carol@cloud.test", "AzureAD\\carol", carol_sid_));
  expected.addBag("ValidAccount",
                  Valid("<Unknown name>", "<Unknown e-mail address>", "AGENT01\\bob", bob_sid_));
  expected.add("InvalidAccount", "");
  expected.addInt("SESSIONID", 4);
  EXPECT_EQ(answers[0], expected) << answers[0].flattenForDisplay();

  const std::string f = "xmlapiService::LookupAccountInfo: ";
  EXPECT_TRUE(log_.Contains(f + "Failed to retrieve SID of user account 'nobody' with error "
                                "0x00000534."));
  EXPECT_TRUE(log_.Contains(f + "Failed to retrieve SID of user account '' with error "
                                "0x00000057."));
  EXPECT_TRUE(log_.Contains(f + "User account 'alice' maps to SID '" + alice_sid_ +
                            "'. Adding it to collaborator list now."));
  EXPECT_TRUE(log_.Contains(f + "Updating account string to 'AGENT01\\alice' from 'alice'."));
  EXPECT_TRUE(log_.Contains(
      f + "Account 'AGENT01\\alice' has upn 'alice@example.test' and full name 'Alice Example'."));
}

// Three deliveries and only one answer. A request without SESSIONID is still answered, with
// session -1. A request with an empty message ID is dropped, and with collaboration off the third
// is ignored. Every Deliver still returns true.
TEST_F(LookupAccountInfoTest, NoAnswerWithoutMessageIdOrCollaboration) {
  PropertyBag without_session = Request({"alice"}, "m-2", 0);
  without_session.remove("SESSIONID");
  EXPECT_TRUE(Deliver("LookupAccountInfo", without_session));
  EXPECT_TRUE(Deliver("LookupAccountInfo", Request({"alice"}, "", 5)));
  AllowCollaboration(false);
  EXPECT_TRUE(Deliver("LookupAccountInfo", Request({"alice"}, "m-3", 6)));

  std::vector<PropertyBag> answers = Posted("LookupAccountInfoResponse");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].get("MessageId"), "m-2");
  // The default of 0 cannot match, so the answer must actually contain -1.
  EXPECT_EQ(answers[0].getInt("SESSIONID", 0), -1);
  EXPECT_TRUE(log_.Contains("xmlapiService::LookupAccountInfo: Received empty message ID."));
  EXPECT_TRUE(log_.Contains(
      "xmlapiService::LookupAccountInfo: Collaboration is disabled, so ignoring message."));
}

}  // namespace
}  // namespace xmlapi::testing

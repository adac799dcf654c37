// Shadow offers: naming, look-up by collaborator and listing.

#include "xmlapi/sessions/session_collaborators.h"

#include <string>
#include <vector>

#include "session_test_env.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;

bool IsSessionHost() { return true; }
bool IsNotSessionHost() { return false; }

class CollaboratorsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    SessionSetRemoteDesktopSessionHostTest(IsNotSessionHost);
  }
  void TearDown() override {
    SessionSetRemoteDesktopSessionHostTest(nullptr);
    SessionTest::TearDown();
  }

  static int Owner(const char* domain, const char* user) {
    int id = AllocateSignedIn();
    SessionSetDomain(id, domain);
    SessionSetUserName(id, user);
    return id;
  }
};

TEST_F(CollaboratorsTest, ShadowNameComesFromOwnerAndMachineRole) {
  int id = Owner("EXAMPLE", "alice");
  SessionSetCollaborators(id, "desktop", {"S-1-5-21-9"}, "shadow-1", "");
  ShadowEntry entry;
  ASSERT_TRUE(SessionLookupShadowSessionUser("shadow-1", "S-1-5-21-9", &entry));
  EXPECT_EQ(entry.display_name, "EXAMPLE\\alice's Collaborative Session");

  // The name stays while the offer stays, even when the role or owner name would give another.
  SessionSetRemoteDesktopSessionHostTest(IsSessionHost);
  SessionSetCollaborators(id, "desktop", {"S-1-5-21-9"}, "shadow-1", "Alice A");
  ASSERT_TRUE(SessionLookupShadowSessionUser("shadow-1", "S-1-5-21-9", &entry));
  EXPECT_EQ(entry.display_name, "EXAMPLE\\alice's Collaborative Session");

  // Withdrawing the offer forgets the name; the next offer is named afresh.
  SessionSetCollaborators(id, "desktop", {}, "", "");
  SessionSetCollaborators(id, "DESKTOP", {"S-1-5-21-9"}, "shadow-2", "Alice A");
  ASSERT_TRUE(SessionLookupShadowSessionUser("shadow-2", "S-1-5-21-9", &entry));
  EXPECT_EQ(entry.display_name, "Alice A's Collaborative Desktop Session");
  SessionSetCollaborators(id, "NOTEPAD", {"S-1-5-21-9"}, "shadow-3", "Alice A");
  ASSERT_TRUE(SessionLookupShadowSessionUser("shadow-3", "S-1-5-21-9", &entry));
  EXPECT_EQ(entry.display_name, "Alice A's Collaborative Application Session");
}

TEST_F(CollaboratorsTest, LookupGivesTheEntryOfTheOfferingSession) {
  int id = Owner("EXAMPLE", "alice");
  SessionSetCollaborators(id, "Desktop", {"S-1-5-21-9", "S-1-5-21-8"}, "shadow-1", "Alice");
  ShadowEntry entry;
  ASSERT_TRUE(SessionLookupShadowSessionUser("shadow-1", "S-1-5-21-8", &entry));
  EXPECT_EQ(entry, (ShadowEntry{id, "Desktop", "S-1-5-21-8", "Alice's Collaborative Session",
                                "shadow-1"}));

  EXPECT_FALSE(SessionLookupShadowSessionUser("shadow-1", "S-1-5-21-7", &entry));
  EXPECT_FALSE(SessionLookupShadowSessionUser("shadow-9", "S-1-5-21-8", &entry));
  EXPECT_FALSE(SessionLookupShadowSessionUser("", "S-1-5-21-8", &entry));
  EXPECT_FALSE(SessionLookupShadowSessionUser("shadow-1", "", &entry));

  // A new list of collaborators replaces the old one.
  SessionSetCollaborators(id, "Desktop", {"S-1-5-21-7"}, "shadow-1", "Alice");
  EXPECT_FALSE(SessionLookupShadowSessionUser("shadow-1", "S-1-5-21-9", &entry));
  EXPECT_TRUE(SessionLookupShadowSessionUser("shadow-1", "S-1-5-21-7", &entry));

  // Offers of sessions that are not signed in grant nothing.
  SessionFree(id);
  EXPECT_FALSE(SessionLookupShadowSessionUser("shadow-1", "S-1-5-21-7", &entry));
}

// A desktop offer with the asked id decides alone, even when the application offer of the same
// row has that id and the collaborator.
TEST_F(CollaboratorsTest, DesktopOfferWithTheIdIsTheOnlyOneExamined) {
  int id = Owner("EXAMPLE", "alice");
  SessionSetCollaborators(id, "DESKTOP", {"S-1-5-21-1"}, "same", "Alice");
  SessionSetCollaborators(id, "APP", {"S-1-5-21-2"}, "same", "Alice");
  ShadowEntry entry;
  EXPECT_FALSE(SessionLookupShadowSessionUser("same", "S-1-5-21-2", &entry));
  EXPECT_TRUE(SessionLookupShadowSessionUser("same", "S-1-5-21-1", &entry));
}

TEST_F(CollaboratorsTest, ListGivesRowsInOrderDesktopFirst) {
  int first = Owner("EXAMPLE", "alice");
  int unrelated = Owner("EXAMPLE", "carol");
  int second = Owner("EXAMPLE", "bob");
  int not_signed_in = Allocate();
  const corestring sid = "S-1-5-21-42";
  SessionSetCollaborators(second, "DESKTOP", {sid}, "d2", "Bob");
  SessionSetCollaborators(first, "APP", {sid}, "a1", "Alice");
  SessionSetCollaborators(first, "DESKTOP", {sid}, "d1", "Alice");
  SessionSetCollaborators(unrelated, "DESKTOP", {"S-1-5-21-43"}, "d3", "Carol");
  SessionSetCollaborators(not_signed_in, "DESKTOP", {sid}, "d4", "Dan");

  std::vector<corestring> ids;
  for (const ShadowEntry& entry : SessionListShadowEntries(sid)) {
    ids.push_back(entry.shadow_session_id);
  }
  EXPECT_EQ(ids, (std::vector<corestring>{"d1", "a1", "d2"}));
  EXPECT_TRUE(SessionListShadowEntries("S-1-5-21-44").empty());
}

// Offers belong to the signed-in user of a row and to nobody after them: a notification for a
// row that is free or not signed in attaches nothing, and a row handed to the next client
// carries none of the previous client's offers, whoever signs in there.
TEST_F(CollaboratorsTest, OffersNeverOutliveTheClientTheyWereMadeFor) {
  const corestring sid = "S-1-5-21-42";
  int not_signed_in = Allocate();
  SessionSetCollaborators(not_signed_in, "DESKTOP", {sid}, "d1", "Dan");
  SessionSetAuthenticated(not_signed_in, "windows-password");
  EXPECT_TRUE(SessionListShadowEntries(sid).empty()) << "attached before sign-in";

  int alice = Owner("EXAMPLE", "alice");
  SessionSetCollaborators(alice, "DESKTOP", {sid}, "d2", "Alice");
  SessionSetCollaborators(alice, "APP", {sid}, "a2", "Alice");
  SessionFree(alice);
  SessionSetCollaborators(alice, "DESKTOP", {sid}, "d3", "Alice");
  int next = Allocate();
  ASSERT_EQ(next, alice);
  SessionSetAuthenticated(next, "windows-password");
  EXPECT_TRUE(SessionListShadowEntries(sid).empty());
  EXPECT_FALSE(SessionLookupShadowSessionUser("d2", sid, nullptr));
  EXPECT_FALSE(SessionLookupShadowSessionUser("a2", sid, nullptr));
  EXPECT_FALSE(SessionLookupShadowSessionUser("d3", sid, nullptr));

  // The next client's own offer is named after it, not after the previous owner.
  SessionSetDomain(next, "EXAMPLE");
  SessionSetUserName(next, "bob");
  SessionSetCollaborators(next, "DESKTOP", {sid}, "d2", "");
  ShadowEntry entry;
  ASSERT_TRUE(SessionLookupShadowSessionUser("d2", sid, &entry));
  EXPECT_EQ(entry.display_name, "EXAMPLE\\bob's Collaborative Session");
}

// Joining reads the owner's SID only while the owner's row still makes that offer to that
// collaborator; otherwise the SID of whoever holds the row now would name the session to join.
TEST_F(CollaboratorsTest, OwnerSidOnlyWhileTheOfferStands) {
  const corestring sid = "S-1-5-21-42";
  int owner = Owner("EXAMPLE", "alice");
  SessionSetSid(owner, "S-1-5-21-1001");
  SessionSetCollaborators(owner, "DESKTOP", {sid}, "d1", "Alice");
  ShadowEntry entry;
  ASSERT_TRUE(SessionLookupShadowSessionUser("d1", sid, &entry));
  EXPECT_EQ(SessionGetShadowOwnerSid(entry), "S-1-5-21-1001");

  struct Case {
    const char* what;
    void (*change)(int owner);
  };
  const Case cases[] = {
      {"collaborator removed",
       [](int id) { SessionSetCollaborators(id, "DESKTOP", {"S-1-5-21-7"}, "d1", ""); }},
      {"offer withdrawn", [](int id) { SessionSetCollaborators(id, "DESKTOP", {}, "", ""); }},
      {"new shadow session",
       [](int id) { SessionSetCollaborators(id, "DESKTOP", {"S-1-5-21-42"}, "d9", ""); }},
      {"owner freed", [](int id) { SessionFree(id); }},
      {"row taken by another user",
       [](int id) {
         SessionFree(id);
         corestring cookie;
         ASSERT_EQ(SessionAllocate(&cookie), id);
         SessionSetAuthenticated(id, "windows-password");
         SessionSetSid(id, "S-1-5-21-2002");
       }},
  };
  for (const Case& c : cases) {
    SessionTableResetForTest();
    owner = Owner("EXAMPLE", "alice");
    SessionSetSid(owner, "S-1-5-21-1001");
    SessionSetCollaborators(owner, "DESKTOP", {sid}, "d1", "Alice");
    ASSERT_TRUE(SessionLookupShadowSessionUser("d1", sid, &entry));
    c.change(owner);
    EXPECT_EQ(SessionGetShadowOwnerSid(entry), "") << c.what;
  }
}

}  // namespace
}  // namespace xmlapi::testing

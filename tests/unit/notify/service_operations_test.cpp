// The agent's messages by name, and the session notifications: locks and collaborators.

#include "xmlapi/notify/service_operations.h"

#include <string>
#include <vector>

#include "notify_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/notify/collaboration_notification.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_collaborators.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// Three SIDs that differ only in their last sub-authority: the owner signs in, while Bob and Carol
// only ever appear as collaborators in the lists the agent sends.
constexpr const char* kOwnerSid = "S-1-5-21-100-200-300-1001";
constexpr const char* kBobSid = "S-1-5-21-100-200-300-1002";
constexpr const char* kCarolSid = "S-1-5-21-100-200-300-1003";

using Fields = std::vector<std::pair<std::string, std::string>>;

// Builds the bag the agent posts with PublishSessionMessage: a PORTAL flag, the EVENT name and the
// fields nested under BODY. PORTAL defaults to true because the lock tests show that a message not
// marked as from the portal is never read further.
PropertyBag SessionMessage(const std::string& event, const Fields& body, bool portal = true) {
  PropertyBag body_bag;
  for (const auto& [name, value] : body) body_bag.add(name, value);
  PropertyBag message;
  message.addBool("PORTAL", portal);
  message.add("EVENT", event);
  message.addBag("BODY", body_bag);
  return message;
}

// Keeps the order that SessionListShadowEntries gives, because the tests compare whole vectors and
// so check that order as well.
std::vector<corestring> OfferIds(const char* sid) {
  std::vector<corestring> ids;
  for (const ShadowEntry& entry : SessionListShadowEntries(sid)) {
    ids.push_back(entry.shadow_session_id);
  }
  return ids;
}

class ServiceOperationsTest : public NotifyTest {
 protected:
  LogCapture log_;
};

TEST_F(ServiceOperationsTest, MessagesAreHandledByNameInAnyCase) {
  struct Case {
    const char* message;
    bool handled;
    const char* logged;
  };
  // Names are matched without regard to case. Handled names leave error 0 in the reply. An unknown
  // name, including the empty one, returns false, is logged with the name between the spaces, and
  // leaves error 120 in the reply. lookupaccountinfo still counts as handled when the request is
  // empty; it only logs that the message ID is missing.
  const Case cases[] = {
      {"PublishAsyncNotification", true, "Got an async update message"},
      {"publishasyncnotification", true, "Got an async update message"},
      {"Resume", true, "Got a resume message"},
      {"RESUME", true, "Got a resume message"},
      {"PublishSessionMessage", true, "Got a publish session message"},
      {"lookupaccountinfo", true, "Received empty message ID."},
      {"SessionLocked", false, "Service operation: SessionLocked NOT IMPLEMENTED"},
      {"", false, "Service operation:  NOT IMPLEMENTED"},
  };
  for (const Case& c : cases) {
    PropertyBag reply;
    EXPECT_EQ(Deliver(c.message, PropertyBag(), &reply), c.handled) << c.message;
    EXPECT_TRUE(log_.Contains(c.logged)) << c.message;
    EXPECT_EQ(reply.getError(), c.handled ? 0 : 120) << c.message;
  }
}

// A lock of the remote session that a client session started sets that client session's
// single-sign-on lock and is acknowledged once, with what the agent needs to match it.
TEST_F(ServiceOperationsTest, LockOfAKnownRemoteSessionLocksSsoAndIsAcknowledged) {
  corestring cookie;
  int id = SignIn(kOwnerSid, &cookie);
  // The client session's cookie is the CONNECTIONID that ties the lock to the signed-in session;
  // SESSIONID here is the remote session's own number.
  EXPECT_TRUE(Deliver("PublishSessionMessage", SessionMessage("LOCKED", {{"CONNECTIONID", cookie},
                                                                         {"USERDN", "CN=alice"},
                                                                         {"SESSIONID", "2"},
                                                                         {"LOCKID", "17"}})));
  EXPECT_TRUE(SessionIsSsoLocked(id));
  std::vector<PropertyBag> acks = Posted("LockAcknowledged");
  ASSERT_EQ(acks.size(), 1u);
  PropertyBag expected;
  expected.add("USERDN", "CN=alice");
  expected.add("LOCKID", "17");
  // The whole bag is compared, so the acknowledgement carries USERDN and LOCKID and nothing else:
  // no CONNECTIONID or SESSIONID goes back.
  EXPECT_EQ(acks[0], expected) << acks[0].flattenForDisplay();
  EXPECT_TRUE(log_.InOrder("Got a LOCKED notification",
                           "Found matching sessionId=" + std::to_string(id) + ", invalidate SSO"));
  EXPECT_TRUE(log_.Contains("Acknowledge the lock notification"));
}

TEST_F(ServiceOperationsTest, LocksThatConcernNoClientSessionChangeNothing) {
  corestring cookie;
  int id = SignIn(kOwnerSid, &cookie);
  struct Case {
    const char* what;
    PropertyBag message;
  };
  // Only the first two cases get as far as the LOCKED log line. The non-portal message is dropped
  // before the event is read, and the event name is matched with case, so "UNLOCKED" and "locked"
  // stop there too.
  const Case cases[] = {
      {"unknown connection", SessionMessage("LOCKED", {{"CONNECTIONID", "0000"}, {"LOCKID", "1"}})},
      {"no connection", SessionMessage("LOCKED", {{"LOCKID", "2"}})},
      {"not from the portal",
       SessionMessage("LOCKED", {{"CONNECTIONID", cookie}, {"LOCKID", "3"}}, false)},
      {"another event", SessionMessage("UNLOCKED", {{"CONNECTIONID", cookie}, {"LOCKID", "4"}})},
      {"event in lower case", SessionMessage("locked", {{"CONNECTIONID", cookie}})},
  };
  for (const Case& c : cases) {
    // Every one is still reported as handled, even though nothing changes.
    EXPECT_TRUE(Deliver("PublishSessionMessage", c.message)) << c.what;
  }
  EXPECT_FALSE(SessionIsSsoLocked(id));
  EXPECT_TRUE(Posted("LockAcknowledged").empty());
  EXPECT_EQ(log_.Count("Got a publish session message"), 5u);
  EXPECT_EQ(log_.Count("Got a LOCKED notification"), 2u) << "the portal's word is read first";
}

TEST_F(ServiceOperationsTest, CollaboratorsAreAddedAndRemoved) {
  corestring cookie;
  int id = SignIn(kOwnerSid, &cookie);
  // Each change names the same client session through its cookie and Windows session 3, so later
  // changes replace or add to the offers made earlier.
  auto change = [&](const Fields& body) {
    Fields fields = body;
    fields.push_back({"CONNECTIONID", cookie});
    fields.push_back({"SESSIONID", "3"});
    EXPECT_TRUE(
        Deliver("PublishSessionMessage", SessionMessage("COLLABORATIONSTATECHANGE", fields)));
  };

  // Bob is listed twice, but the log counts 2 collaborators: duplicate SIDs collapse before
  // anything is stored.
  change(
      {{"SHADOWSESSIONID", "12"},
       {"SESSIONOWNERFULLNAME", "Alice Example"},
       {"SHADOWSESSIONALLOWEDUSERSIDS", std::string(kBobSid) + ";" + kCarolSid + ";" + kBobSid}});
  EXPECT_TRUE(
      log_.Contains("xmlapiService::PublishSessionMessage: Windows sessionId=3 (internal "
                    "sessionId=" +
                    std::to_string(id) + ") has 2 collaborators (shadow sessionId=12)."));
  ShadowEntry entry;
  ASSERT_TRUE(SessionLookupShadowSessionUser("12", kBobSid, &entry));
  // With no SESSIONTYPE the entry is of type DESKTOP. Its display name is the owner's full name
  // followed by "'s Collaborative Session", and it records the client session id and the shadow
  // session id.
  EXPECT_EQ(entry,
            (ShadowEntry{id, "DESKTOP", kBobSid, "Alice Example's Collaborative Session", "12"}));
  EXPECT_EQ(OfferIds(kCarolSid), std::vector<corestring>{"12"});

  // An application session of the same owner has an offer of its own.
  change({{"SESSIONTYPE", "APPLICATION"},
          {"SHADOWSESSIONID", "14"},
          {"SHADOWSESSIONALLOWEDUSERSIDS", kCarolSid}});
  EXPECT_EQ(OfferIds(kCarolSid), (std::vector<corestring>{"12", "14"}));

  // Bob is removed from the desktop; then the desktop offer is withdrawn.
  change({{"SHADOWSESSIONID", "12"}, {"SHADOWSESSIONALLOWEDUSERSIDS", kCarolSid}});
  EXPECT_TRUE(OfferIds(kBobSid).empty());
  EXPECT_EQ(OfferIds(kCarolSid), (std::vector<corestring>{"12", "14"}));
  // An empty shadow id and an empty list withdraw the desktop offer (no SESSIONTYPE), while
  // application offer 14 stays.
  change({{"SHADOWSESSIONID", ""}, {"SHADOWSESSIONALLOWEDUSERSIDS", ""}});
  EXPECT_EQ(OfferIds(kCarolSid), std::vector<corestring>{"14"});
}

TEST_F(ServiceOperationsTest, CollaborationChangesThatConcernNobodyChangeNothing) {
  corestring cookie;
  SignIn(kOwnerSid, &cookie);
  corestring freed_cookie;
  // Carol's session is freed at once, so freed_cookie names a row that no longer belongs to any
  // client.
  SessionFree(SignIn(kCarolSid, &freed_cookie));
  auto offer = [](const corestring& connection) {
    return SessionMessage("COLLABORATIONSTATECHANGE", {{"CONNECTIONID", connection},
                                                       {"SHADOWSESSIONID", "12"},
                                                       {"SHADOWSESSIONALLOWEDUSERSIDS", kBobSid}});
  };

  // With collaboration turned off, a valid offer from a signed-in session is dropped.
  AllowCollaboration(false);
  EXPECT_TRUE(Deliver("PublishSessionMessage", offer(cookie)));
  EXPECT_TRUE(OfferIds(kBobSid).empty()) << "collaboration is not allowed";

  AllowCollaboration(true);
  // Neither an unknown cookie nor a freed one may store an offer.
  EXPECT_TRUE(Deliver("PublishSessionMessage", offer("0000")));
  EXPECT_TRUE(Deliver("PublishSessionMessage", offer(freed_cookie)));
  // The freed row is the first free one: the next client gets it, and must find no offer there.
  corestring next_cookie;
  SignIn(kOwnerSid, &next_cookie);
  EXPECT_TRUE(OfferIds(kBobSid).empty());
  // Collaboration messages never post a lock acknowledgement.
  EXPECT_TRUE(Posted("LockAcknowledged").empty());
}

TEST(CollaboratorSids, DistinctSortedAndNeverEmpty) {
  struct Case {
    const char* list;
    std::vector<corestring> sids;
  };
  const Case cases[] = {
      {"", {}},
      {";", {}},
      {"S-1-5-21-2", {"S-1-5-21-2"}},
      {"S-1-5-21-2;S-1-5-21-1;S-1-5-21-2;", {"S-1-5-21-1", "S-1-5-21-2"}},
      {";;S-1-5-21-3;;", {"S-1-5-21-3"}},
  };
  for (const Case& c : cases) {
    // Returns a std::set, so the result is sorted and has no duplicates. Empty pieces between,
    // before or after semicolons are dropped, so no empty string is ever an element.
    std::set<corestring> sids = SplitCollaboratorSids(c.list);
    EXPECT_EQ(std::vector<corestring>(sids.begin(), sids.end()), c.sids) << c.list;
  }
}

}  // namespace
}  // namespace xmlapi::testing

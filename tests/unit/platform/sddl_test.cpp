/*
 * Tests ParseSddl, which reads security-descriptor text into a SecurityDescriptor, and
 * SidForSddlAlias, which maps two-letter aliases to SID strings. Table-driven read cases compare
 * the parsed dacl_state, dacl_flags and ACE list exactly. Reject cases check the returned error
 * and that the descriptor passed in keeps its earlier contents. Further tests bound the text
 * length and feed every prefix of one descriptor to the parser. The alias tests install an
 * in-memory account database in SetUp and remove it in TearDown, and the machine-relative aliases
 * resolve against that database's machine SID.
 */
#include "platform/sddl.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/error.h"

namespace platform {
namespace {

// Already in canonical form, so an expected ACE can reuse the same text as the trustee written
// into the descriptor.
constexpr const char* kUserSid = "S-1-5-21-1004336348-1177238915-682003330-1105";

// Fills the aggregate in field order: type, flags, access_mask, object_type,
// inherited_object_type, sid and condition. The three strings stay empty because a plain allow ACE
// carries no GUIDs or condition.
Ace Allow(std::string sid, uint32_t mask, uint8_t flags = 0) {
  return Ace{AceType::kAccessAllowed, flags, mask, "", "", std::move(sid), ""};
}

}  // namespace

// Failure messages show an ACE as its fields rather than as bytes.
void PrintTo(const Ace& ace, std::ostream* os) {
  *os << "{type " << static_cast<int>(ace.type) << ", flags " << static_cast<int>(ace.flags)
      << ", mask 0x" << std::hex << ace.access_mask << std::dec << ", " << ace.sid << ", '"
      << ace.object_type << "', '" << ace.inherited_object_type << "', '" << ace.condition << "'}";
}

namespace {

// name only labels the case through the lambda that closes the instantiation, while the other
// fields are compared exactly against the parsed descriptor.
struct ReadCase {
  const char* name;
  std::string sddl;
  DaclState state;
  uint16_t dacl_flags;
  std::vector<Ace> dacl;
};

// Shows just the input text when a case fails, instead of gtest's dump of the whole struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.sddl; }

class SddlReadTest : public ::testing::TestWithParam<ReadCase> {};

// Parsing must succeed first. The ACE vectors are then compared element by element, so the
// expected order must match the text's order.
TEST_P(SddlReadTest, ReadsTheDacl) {
  const ReadCase& c = GetParam();
  SecurityDescriptor descriptor;
  ASSERT_EQ(kErrorSuccess, ParseSddl(c.sddl, &descriptor)) << c.sddl;
  EXPECT_EQ(c.state, descriptor.dacl_state);
  EXPECT_EQ(c.dacl_flags, descriptor.dacl_flags);
  EXPECT_EQ(c.dacl, descriptor.dacl);
}

// DACL flag letters become bits: "ARP" yields kDaclAutoInheritRequired|kDaclProtected. A quoted
// ")" inside a callback condition must not end the ACE. SACL entries never reach dacl. Parts may
// come in any order. A lower-case "s", a leading zero and "0X" are normalised. "D:P" gives a
// present, empty DACL, while NO_ACCESS_CONTROL gives kNull. Text without a D: part, including
// empty text, gives kAbsent.
INSTANTIATE_TEST_SUITE_P(
    SddlDescriptors, SddlReadTest,
    ::testing::Values(
        // What the publishing tools write for a collection or a RemoteApp program.
        ReadCase{"PublishedProgram",
                 std::string("O:WDG:WDD:ARP(A;;CCLCSWLOCRRC;;;") + kUserSid + ")",
                 DaclState::kPresent,
                 kDaclAutoInheritRequired | kDaclProtected,
                 {Allow(kUserSid, 0x0002018D)}},
        ReadCase{"FileSystemStyle",
                 "O:BAG:SYD:PAI(A;;FA;;;SY)(A;OICIID;FA;;;BA)(A;;0x1200a9;;;BU)",
                 DaclState::kPresent,
                 kDaclProtected | kDaclAutoInherited,
                 {Allow("S-1-5-18", 0x001F01FF),
                  Allow("S-1-5-32-544", 0x001F01FF,
                        kAceObjectInherit | kAceContainerInherit | kAceInherited),
                  Allow("S-1-5-32-545", 0x001200A9)}},
        ReadCase{"DenyBeforeAllow",
                 "D:(D;;GA;;;AN)(A;CIIO;GRGX;;;AU)",
                 DaclState::kPresent,
                 0,
                 {Ace{AceType::kAccessDenied, 0, 0x10000000, "", "", "S-1-5-7", ""},
                  Allow("S-1-5-11", 0xA0000000, kAceContainerInherit | kAceInheritOnly)}},
        ReadCase{"ObjectAce",
                 "D:(OA;;CR;ab721a53-1e2f-11d0-9819-00aa0040529b;;PS)",
                 DaclState::kPresent,
                 0,
                 {Ace{AceType::kAccessAllowedObject, 0, 0x100,
                      "ab721a53-1e2f-11d0-9819-00aa0040529b", "", "S-1-5-10", ""}}},
        ReadCase{"CallbackAceKeepsItsCondition",
                 "D:(XA;;FX;;;WD;(@User.Title == \"P)M\" && (@User.Division == \"Finance\")))",
                 DaclState::kPresent,
                 0,
                 {Ace{AceType::kAccessAllowedCallback, 0, 0x001200A0, "", "", "S-1-1-0",
                      "(@User.Title == \"P)M\" && (@User.Division == \"Finance\"))"}}},
        ReadCase{"SaclIsSkipped",
                 "O:SYG:SYD:(A;;GA;;;SY)S:AI(AU;SAFA;GA;;;WD)(ML;;NW;;;LW)",
                 DaclState::kPresent,
                 0,
                 {Allow("S-1-5-18", 0x10000000)}},
        ReadCase{"PartsInAnyOrder",
                 "D:(A;;KA;;;BA)O:BAG:S-1-5-21-1-2-3-513",
                 DaclState::kPresent,
                 0,
                 {Allow("S-1-5-32-544", 0x000F003F)}},
        ReadCase{"SidSpelledLoosely",
                 "D:(A;;0X1F;;;s-1-5-021)",
                 DaclState::kPresent,
                 0,
                 {Allow("S-1-5-21", 0x1F)}},
        ReadCase{"EmptyDaclGrantsNothing", "O:BAD:P", DaclState::kPresent, kDaclProtected, {}},
        ReadCase{"NullDacl", "O:BAD:NO_ACCESS_CONTROL", DaclState::kNull, 0, {}},
        ReadCase{"OwnerOnly", "O:BAG:BA", DaclState::kAbsent, 0, {}},
        ReadCase{"EmptyText", "", DaclState::kAbsent, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact error code ParseSddl must return for sddl.
struct RejectCase {
  const char* name;
  std::string sddl;
  uint32_t error;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.sddl; }

class SddlRejectTest : public ::testing::TestWithParam<RejectCase> {};

// Seeding one ACE shows that a failed parse neither clears nor replaces dacl. dacl_state must
// still read kAbsent afterwards.
TEST_P(SddlRejectTest, RejectsAndLeavesTheDescriptorAlone) {
  const RejectCase& c = GetParam();
  SecurityDescriptor descriptor;
  descriptor.dacl.push_back(Allow("S-1-1-0", 1));
  EXPECT_EQ(c.error, ParseSddl(c.sddl, &descriptor)) << c.sddl;
  ASSERT_EQ(1u, descriptor.dacl.size());
  EXPECT_EQ(DaclState::kAbsent, descriptor.dacl_state);
}

// Errors fall into three groups. ACE syntax fails with kErrorInvalidAcl: fields, type, flags,
// rights, GUIDs, conditions, ACEs after NO_ACCESS_CONTROL, and even an unclosed ACE in the skipped
// SACL. Trustee and owner SIDs or aliases fail with kErrorInvalidSid. Aliases are case-sensitive,
// a SID needs revision 1 and at least one sub-authority, and sixteen are refused. Structure fails
// with kErrorInvalidSecurityDescr: repeated or unknown parts, trailing text or a newline, blanks
// between ACEs, and unknown DACL flags.
INSTANTIATE_TEST_SUITE_P(
    SddlMalformed, SddlRejectTest,
    ::testing::Values(
        RejectCase{"UnclosedAce", "D:(A;;GA;;;WD", kErrorInvalidAcl},
        RejectCase{"TooFewFields", "D:(A;;GA;;WD)", kErrorInvalidAcl},
        RejectCase{"UnknownAceType", "D:(Q;;GA;;;WD)", kErrorInvalidAcl},
        RejectCase{"ResourceAttributeAce", "D:(RA;;;;;WD;(\"Project\",TS,0,\"X\"))",
                   kErrorInvalidAcl},
        RejectCase{"UnknownAceFlag", "D:(A;XY;GA;;;WD)", kErrorInvalidAcl},
        RejectCase{"NoRights", "D:(A;;;;;WD)", kErrorInvalidAcl},
        RejectCase{"UnknownRight", "D:(A;;GAZZ;;;WD)", kErrorInvalidAcl},
        RejectCase{"OddRightLetters", "D:(A;;GAR;;;WD)", kErrorInvalidAcl},
        RejectCase{"DecimalRights", "D:(A;;12;;;WD)", kErrorInvalidAcl},
        RejectCase{"HexWithoutDigits", "D:(A;;0x;;;WD)", kErrorInvalidAcl},
        RejectCase{"HexTooLong", "D:(A;;0x123456789;;;WD)", kErrorInvalidAcl},
        RejectCase{"HexNotHex", "D:(A;;0x12G4;;;WD)", kErrorInvalidAcl},
        RejectCase{"GuidOnPlainAce", "D:(A;;GA;ab721a53-1e2f-11d0-9819-00aa0040529b;;WD)",
                   kErrorInvalidAcl},
        RejectCase{"MalformedGuid", "D:(OA;;CR;ab721a53-1e2f-11d0-9819-00aa0040529;;WD)",
                   kErrorInvalidAcl},
        RejectCase{"ConditionOnPlainAce", "D:(A;;GA;;;WD;(x))", kErrorInvalidAcl},
        RejectCase{"CallbackWithoutCondition", "D:(XA;;GA;;;WD)", kErrorInvalidAcl},
        RejectCase{"ConditionNotBracketed", "D:(XA;;GA;;;WD;x)", kErrorInvalidAcl},
        RejectCase{"AcesInANullDacl", "D:NO_ACCESS_CONTROL(A;;GA;;;WD)", kErrorInvalidAcl},
        RejectCase{"UnclosedSaclAce", "D:(A;;GA;;;WD)S:(AU;SA;GA;;;WD", kErrorInvalidAcl},
        RejectCase{"UnknownAlias", "D:(A;;GA;;;XX)", kErrorInvalidSid},
        RejectCase{"DomainRelativeAlias", "D:(A;;GA;;;DA)", kErrorInvalidSid},
        RejectCase{"LowerCaseAlias", "D:(A;;GA;;;wd)", kErrorInvalidSid},
        RejectCase{"NoSid", "D:(A;;GA;;;)", kErrorInvalidSid},
        RejectCase{"SidWithoutSubAuthority", "D:(A;;GA;;;S-1-5)", kErrorInvalidSid},
        RejectCase{"SidTrailingDash", "D:(A;;GA;;;S-1-5-18-)", kErrorInvalidSid},
        RejectCase{"SidRevision2", "D:(A;;GA;;;S-2-5-18)", kErrorInvalidSid},
        RejectCase{"SidSixteenSubAuthorities",
                   "D:(A;;GA;;;S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16)", kErrorInvalidSid},
        RejectCase{"EmptyOwner", "O:G:BA", kErrorInvalidSid},
        RejectCase{"BadOwner", "O:XYD:(A;;GA;;;WD)", kErrorInvalidSid},
        RejectCase{"RepeatedPart", "D:(A;;GA;;;WD)D:(A;;GA;;;BA)", kErrorInvalidSecurityDescr},
        RejectCase{"UnknownPart", "X:(A;;GA;;;WD)", kErrorInvalidSecurityDescr},
        RejectCase{"TrailingText", "D:(A;;GA;;;WD)junk", kErrorInvalidSecurityDescr},
        RejectCase{"TrailingNewline", "D:(A;;GA;;;WD)\n", kErrorInvalidSecurityDescr},
        RejectCase{"BlankBetweenAces", "D:(A;;GA;;;WD) (A;;GA;;;BA)", kErrorInvalidSecurityDescr},
        RejectCase{"UnknownDaclFlag", "D:PX(A;;GA;;;WD)", kErrorInvalidSecurityDescr}),
    [](const auto& info) { return std::string(info.param.name); });

// Appends 12-character ACEs while the text stays within length. For length 40 it stops at 38
// characters with three ACEs, because a fourth would reach 50.
std::string RepeatedAces(size_t length) {
  std::string sddl = "D:";
  while (sddl.size() + 12 <= length) sddl += "(A;;GA;;;WD)";
  return sddl;
}

// RepeatedAces can fall short of kMaxSddlLength by up to 11 characters, so one more 12-character
// ACE always goes past the limit. That over-long text must fail as a whole descriptor, not as an
// ACE error.
TEST(SddlTest, TextLengthIsBounded) {
  SecurityDescriptor descriptor;
  const std::string at_limit = RepeatedAces(kMaxSddlLength);
  ASSERT_EQ(kErrorSuccess, ParseSddl(at_limit, &descriptor));
  EXPECT_EQ((at_limit.size() - 2) / 12, descriptor.dacl.size());
  EXPECT_EQ(kErrorInvalidSecurityDescr, ParseSddl(at_limit + "(A;;GA;;;WD)", &descriptor));
}

// Cuts land inside SIDs, GUIDs and the quoted "(x" of the condition. Each cut must yield success
// or one of the three parse errors, never any other code. Flag letters written as "CIOI" are
// accepted in that order.
TEST(SddlTest, EveryPrefixOfADescriptorIsReadOrRefused) {
  const std::string sddl =
      "O:S-1-5-21-1-2-3-500G:SYD:PAI(A;CIOI;0x1F01FF;;;BA)(OD;;WP;ab721a53-1e2f-11d0-9819-"
      "00aa0040529b;;AU)(XA;;FX;;;WD;(@User.Dept == \"(x\"))S:(AU;FA;GA;;;WD)";
  for (size_t length = 0; length <= sddl.size(); ++length) {
    SecurityDescriptor descriptor;
    const uint32_t error = ParseSddl(std::string_view(sddl).substr(0, length), &descriptor);
    EXPECT_TRUE(error == kErrorSuccess || error == kErrorInvalidAcl || error == kErrorInvalidSid ||
                error == kErrorInvalidSecurityDescr)
        << length << ": " << error;
  }
  // The full text yields three DACL ACEs. The "OD" entry is an object deny ACE, and the condition
  // keeps its quoted bracket, so the parser finds the closing ")" only outside quotes.
  SecurityDescriptor whole;
  ASSERT_EQ(kErrorSuccess, ParseSddl(sddl, &whole));
  ASSERT_EQ(3u, whole.dacl.size());
  EXPECT_EQ(AceType::kAccessDeniedObject, whole.dacl[1].type);
  EXPECT_EQ("(@User.Dept == \"(x\")", whole.dacl[2].condition);
}

// The aliases resolve against an account database of the test's own.
class SddlAliasTest : public ::testing::Test {
 protected:
  // A fresh memory database gives LA and LG a machine SID to extend. If GetMachineSid fails, the
  // alias expectations below are meaningless, hence ASSERT.
  void SetUp() override {
    SetAccounts(NewMemoryAccounts());
    ASSERT_EQ(kErrorSuccess, AccountsService().GetMachineSid(&machine_sid_));
  }
  // Clears the global accounts service so later tests do not resolve aliases against this
  // database.
  void TearDown() override { SetAccounts(nullptr); }

  std::string machine_sid_;
};

TEST_F(SddlAliasTest, AliasesNameFixedSidsAndTheMachinesOwnAccounts) {
  // An empty sid means SidForSddlAlias must return an empty string for that alias.
  const struct {
    const char* alias;
    std::string sid;  // "" for an alias that names nothing here
  } cases[] = {
      {"WD", "S-1-1-0"},
      {"AU", "S-1-5-11"},
      {"BA", "S-1-5-32-544"},
      {"BU", "S-1-5-32-545"},
      {"SY", "S-1-5-18"},
      {"AS", "S-1-18-1"},
      {"SS", "S-1-18-2"},
      {"UD", "S-1-5-84-0-0-0-0-0"},
      {"LA", machine_sid_ + "-500"},
      {"LG", machine_sid_ + "-501"},
      {"DU", ""},  // relative to a domain the machine holds no SID of
      {"la", ""},
      {"W", ""},
      {"LAX", ""},
  };
  // Fixed aliases map to constant SIDs, and LA and LG append 500 and 501 to the machine SID.
  // Domain-relative, lower-case, one-letter and three-letter names all come back empty.
  for (const auto& c : cases) {
    EXPECT_EQ(c.sid, SidForSddlAlias(c.alias)) << c.alias;
  }
}

// A descriptor naming any of them, even only as owner or group, is read.
TEST_F(SddlAliasTest, DescriptorsNamingThemAreRead) {
  // Only the DACL is compared, so owner and group aliases need only parse without error.
  const struct {
    std::string sddl;
    std::vector<Ace> dacl;
  } cases[] = {
      {"O:LAG:LGD:(A;;GA;;;" + std::string(kUserSid) + ")", {Allow(kUserSid, 0x10000000)}},
      {"O:UDG:SSD:(A;;GA;;;AS)", {Allow("S-1-18-1", 0x10000000)}},
      {"O:ASG:UDD:(A;;GR;;;LA)(A;;GR;;;LG)(A;;GX;;;SS)(A;;GX;;;UD)",
       {Allow(machine_sid_ + "-500", 0x80000000), Allow(machine_sid_ + "-501", 0x80000000),
        Allow("S-1-18-2", 0x20000000), Allow("S-1-5-84-0-0-0-0-0", 0x20000000)}},
  };
  // The expected masks show that GA, GR and GX each expand to a single access-mask bit.
  for (const auto& c : cases) {
    SecurityDescriptor descriptor;
    ASSERT_EQ(kErrorSuccess, ParseSddl(c.sddl, &descriptor)) << c.sddl;
    EXPECT_EQ(DaclState::kPresent, descriptor.dacl_state);
    EXPECT_EQ(c.dacl, descriptor.dacl) << c.sddl;
  }
}

}  // namespace
}  // namespace platform

/*
 * Implements the "group" commands on the local accounts database. RunGroup picks the command by
 * its first argument and passes the rest on. Each command opens the database with OpenAccountDb,
 * calls one platform::Accounts method, and turns a nonzero code into a failure report. add-member
 * and remove-member share ChangeMember, which resolves MEMBER to a SID before the change.
 */
#include "group_commands.h"

#include "account_db.h"
#include "platform/error.h"

namespace tellbusctl {
namespace {

constexpr char kUsage[] =
    "  group add NAME [--comment TEXT]\n"
    "  group add-member GROUP MEMBER    (MEMBER: [DOMAIN\\]name or a SID; with AccountsBackend\n"
    "                                    \"pam\" also a Unix user or group name)\n"
    "  group remove-member GROUP MEMBER\n";

// The SID a MEMBER argument names: a SID as written, else the SID of the account or group.
uint32_t MemberSid(platform::Accounts& accounts, const std::string& member, std::string* sid) {
  // A text that SidIdentifierAuthority accepts is passed through as the SID without a lookup;
  // anything else is looked up as an account name, and the domain and type found are not used.
  if (platform::SidIdentifierAuthority(member) >= 0) {
    *sid = member;
    return platform::kErrorSuccess;
  }
  std::string domain;
  platform::SidType type;
  return accounts.LookupAccountName(member, sid, &domain, &type);
}

int Add(const Context& context, const std::vector<std::string>& args) {
  // Only NAME alone or NAME --comment TEXT, in that order, is accepted; without a comment the
  // group is created with an empty one.
  bool with_comment = args.size() == 3 && args[1] == "--comment";
  if (args.size() != 1 && !with_comment) {
    return ReportUsage(context, "group add: NAME [--comment TEXT] expected", kUsage);
  }
  auto accounts = OpenAccountDb(context);
  if (!accounts) return kExitFailure;
  uint32_t code = accounts->CreateLocalGroup(args[0], with_comment ? args[2] : "");
  if (code) return ReportFailure(context, "group add " + args[0], code);
  return kExitOk;
}

// add-member and remove-member: `change` is the call that does the work.
int ChangeMember(const Context& context, const std::vector<std::string>& args,
                 const std::string& command,
                 uint32_t (platform::Accounts::*change)(std::string_view, std::string_view)) {
  // The member-function pointer lets both commands share argument checks, member lookup and error
  // text.
  if (args.size() != 2) return ReportUsage(context, command + ": GROUP MEMBER expected", kUsage);
  auto accounts = OpenAccountDb(context);
  if (!accounts) return kExitFailure;
  std::string sid;
  if (uint32_t code = MemberSid(*accounts, args[1], &sid)) {
    return ReportFailure(context, command + " " + args[0] + " " + args[1], code);
  }
  // The group name goes to the call as written; only the member is turned into a SID.
  if (uint32_t code = ((*accounts).*change)(args[0], sid)) {
    return ReportFailure(context, command + " " + args[0] + " " + args[1], code);
  }
  return kExitOk;
}

int RunGroup(const Context& context, const std::vector<std::string>& args) {
  if (args.empty()) return ReportUsage(context, "group: missing command", kUsage);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "add") return Add(context, rest);
  if (args[0] == "add-member") {
    return ChangeMember(context, rest, "group add-member",
                        &platform::Accounts::AddLocalGroupMember);
  }
  if (args[0] == "remove-member") {
    return ChangeMember(context, rest, "group remove-member",
                        &platform::Accounts::RemoveLocalGroupMember);
  }
  return ReportUsage(context, "group: unknown command " + args[0], kUsage);
}

}  // namespace

const CommandGroup kGroupCommands = {"group", kUsage, RunGroup};

}  // namespace tellbusctl

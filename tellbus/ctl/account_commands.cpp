/*
 * Implements the "account" command group of tellbusctl. RunAccount dispatches "add", "passwd" or
 * "list" to a handler, which gets the arguments after the subcommand word. Each handler validates
 * its arguments first and opens the account database through OpenAccountDb only afterwards, so a
 * usage error never touches the state file. Passwords come from the first line of standard input
 * and are cleansed with OPENSSL_cleanse once the database call returns. Failures are reported
 * through ReportUsage or ReportFailure, whose return values become the exit code.
 */
#include "account_commands.h"

#include <openssl/crypto.h>

#include <iostream>

#include "account_db.h"
#include "platform/error.h"

namespace tellbusctl {
namespace {

// Usage text printed after every usage error of this group; it is also the group's entry in
// kAccountCommands.
constexpr char kUsage[] =
    "  account add [DOMAIN\\]NAME [--password-stdin] [--full-name TEXT] [--upn UPN]\n"
    "      [--must-change-password] [--password-expired] [--disabled] [--cloud]\n"
    "      (prints the new account's SID; --cloud makes a cloud account, which needs --upn)\n"
    "  account passwd [DOMAIN\\]NAME --password-stdin\n"
    "  account list                     (SID, account, UPN, marks, full name; tab-separated)\n";

// The password as the first line of standard input, without its line end.
std::string ReadPassword() {
  // Reads only one line, so a password cannot contain a line break; with no input at all the
  // password is empty.
  std::string line;
  std::getline(std::cin, line);
  // Strips the carriage return of a CRLF line end, so a password piped from a Windows-style file
  // does not gain a trailing "\r".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Parses the options of "account add" into `account`; false with `*error` on a bad option.
bool ParseAddOptions(const std::vector<std::string>& args, platform::NewAccount* account,
                     bool* password_stdin, std::string* error) {
  // Starts at 1 because args[0] is the account name.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    // A value option that comes last has no value and falls through to the error branch below.
    bool has_value = i + 1 < args.size();
    if (option == "--password-stdin")
      *password_stdin = true;
    else if (option == "--must-change-password")
      account->must_change_password = true;
    else if (option == "--password-expired")
      account->password_expired = true;
    else if (option == "--disabled")
      account->disabled = true;
    else if (option == "--cloud")
      account->cloud = true;
    else if (option == "--full-name" && has_value)
      account->full_name = args[++i];
    else if (option == "--upn" && has_value)
      account->upn = args[++i];
    else {
      // Tells a value option given without its value apart from an unknown option, so the message
      // can name the real problem.
      bool wants_value = option == "--full-name" || option == "--upn";
      *error = wants_value ? option + " needs a value" : "unknown option " + option;
      return false;
    }
  }
  return true;
}

int Add(const Context& context, const std::vector<std::string>& args) {
  // A first argument that looks like an option means the NAME was left out.
  if (args.empty() || args[0].starts_with("--")) {
    return ReportUsage(context, "account add: missing NAME", kUsage);
  }
  QualifiedName name = SplitQualifiedName(args[0]);
  platform::NewAccount account;
  account.domain = name.domain;
  account.name = name.name;
  bool password_stdin = false;
  std::string error;
  if (!ParseAddOptions(args, &account, &password_stdin, &error)) {
    return ReportUsage(context, "account add: " + error, kUsage);
  }
  auto accounts = OpenAccountDb(context);
  if (!accounts) return kExitFailure;
  // The password is read only after the database opened, so a failed open consumes no standard
  // input.
  if (password_stdin) account.password = ReadPassword();
  std::string sid;
  uint32_t code = accounts->AddAccount(account, &sid);
  // The password copy is wiped whether or not AddAccount succeeded.
  OPENSSL_cleanse(account.password.data(), account.password.size());
  if (code) return ReportFailure(context, "account add " + args[0], code);
  context.out << sid << "\n";
  return kExitOk;
}

int Passwd(const Context& context, const std::vector<std::string>& args) {
  // Exactly NAME and --password-stdin, in that order; any other shape is a usage error.
  if (args.size() != 2 || args[1] != "--password-stdin") {
    return ReportUsage(context, "account passwd: NAME --password-stdin expected", kUsage);
  }
  auto accounts = OpenAccountDb(context);
  if (!accounts) return kExitFailure;
  QualifiedName name = SplitQualifiedName(args[0]);
  std::string password = ReadPassword();
  uint32_t code = accounts->SetPassword(name.domain, name.name, password);
  OPENSSL_cleanse(password.data(), password.size());
  if (code) return ReportFailure(context, "account passwd " + args[0], code);
  return kExitOk;
}

// Joins the set flags with commas, e.g. disabled and cloud give "disabled,cloud"; with no flag set
// the column shows "-" so that it is never empty.
std::string Marks(const platform::AccountInfo& info) {
  std::string marks;
  auto add = [&](bool set, const char* mark) {
    if (set) marks += (marks.empty() ? "" : ",") + std::string(mark);
  };
  add(info.disabled, "disabled");
  add(info.must_change_password, "must-change-password");
  add(info.password_expired, "password-expired");
  add(info.cloud, "cloud");
  return marks.empty() ? "-" : marks;
}

int List(const Context& context, const std::vector<std::string>& args) {
  if (!args.empty()) return ReportUsage(context, "account list takes no arguments", kUsage);
  auto accounts = OpenAccountDb(context);
  if (!accounts) return kExitFailure;
  std::vector<platform::AccountInfo> list;
  if (uint32_t code = accounts->ListAccounts(&list)) {
    return ReportFailure(context, "account list", code);
  }
  for (const platform::AccountInfo& info : list) {
    // One tab-separated line per account: SID, DOMAIN\NAME, UPN or "-", marks, and full name last,
    // since it is the one field that may be empty.
    context.out << info.sid << '\t' << info.domain << '\\' << info.name << '\t'
                << (info.upn.empty() ? "-" : info.upn) << '\t' << Marks(info) << '\t'
                << info.full_name << '\n';
  }
  return kExitOk;
}

int RunAccount(const Context& context, const std::vector<std::string>& args) {
  if (args.empty()) return ReportUsage(context, "account: missing command", kUsage);
  // The subcommand word is dropped, so each handler sees only its own arguments.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "add") return Add(context, rest);
  if (args[0] == "passwd") return Passwd(context, rest);
  if (args[0] == "list") return List(context, rest);
  return ReportUsage(context, "account: unknown command " + args[0], kUsage);
}

}  // namespace

// Registers the group under "account" with its usage text and dispatcher.
const CommandGroup kAccountCommands = {"account", kUsage, RunAccount};

}  // namespace tellbusctl

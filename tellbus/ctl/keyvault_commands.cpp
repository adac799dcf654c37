/*
 * Implements the "keyvault" commands. add sends an "add" request to the vault and prints the name
 * and version from the reply. encrypt parses NAME-OR-TAG, takes the text from the argument or the
 * first line of standard input, and hands it to WriteTaggedText. In both, argument errors are
 * reported first; a VaultSession on the state directory is then opened and checked before any
 * vault call and stays in scope until the work is done.
 */
#include "keyvault_commands.h"

#include <openssl/crypto.h>

#include <charconv>
#include <iostream>

#include "account_db.h"
#include "cipher_tag.h"
#include "tagged_text_writer.h"
#include "tellbus/key_vault.h"
#include "vault_client.h"

namespace tellbusctl {
namespace {

constexpr char kUsage[] =
    "  keyvault add NAME [--version N]  (a new random key version, the next one or exactly N;\n"
    "      prints NAME#n; NAME may hold a group as GROUP##NAME)\n"
    "  keyvault encrypt NAME-OR-TAG (TEXT | --text-stdin)\n"
    "      (prints TEXT as a key-tagged cipher text; NAME-OR-TAG is a tag such as {mykey-AES:0},\n"
    "      {-AES:0}, {SSO-AES:0}, {mykey-SMSS:1}, {encipher-LSEK:0}, or a key name; prefer\n"
    "      --text-stdin, which keeps the text out of the process list)\n";

// A text that is wiped when done with.
class Secret {
 public:
  // Should the string have to grow, its old buffer would be freed without being wiped; copying is
  // deleted so that no unwiped duplicate arises either.
  Secret() { text.reserve(4096); }  // room enough that reading rarely moves it
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  // Only the bytes up to size() are wiped.
  ~Secret() { OPENSSL_cleanse(text.data(), text.size()); }

  std::string text;
};

void ReadFirstLine(std::string* line) {
  std::getline(std::cin, *line);
  // A trailing carriage return from CRLF input is dropped; anything after the first line is never
  // read.
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

int VaultFailure(const Context& context, const std::string& what, const VaultResult& result) {
  context.err << "tellbusctl: " << what << ": " << result.text << "\n";
  return kExitFailure;
}

int OpenFailure(const Context& context, const std::string& what) {
  context.err << "tellbusctl: " << what << ": cannot open the key vault of " << context.state_dir
              << "\n";
  return kExitFailure;
}

bool ParseVersion(const std::string& text, int32_t* version) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *version);
  // Unlike a tag's version, 0 is refused here: N counts from 1.
  return error == std::errc() && end == text.data() + text.size() && *version > 0;
}

int Add(const Context& context, const std::vector<std::string>& args) {
  int32_t version = 0;
  const bool with_version = args.size() == 3 && args[1] == "--version";
  // A NAME beginning with "--" is refused, so "keyvault add --version" is a usage error rather
  // than a key named "--version".
  if (args.empty() || args[0].starts_with("--") || (args.size() != 1 && !with_version) ||
      (with_version && !ParseVersion(args[2], &version))) {
    return ReportUsage(context, "keyvault add: NAME [--version N] expected (N from 1)", kUsage);
  }
  VaultSession vault(context.state_dir);
  if (!vault.ok()) return OpenFailure(context, "keyvault add");
  CORE::PropertyBag request;
  request.set("name", args[0]);
  if (with_version) request.setInt("version", version);
  CORE::PropertyBag reply;
  VaultResult result = CallVault("add", request, &reply);
  if (!result.ok()) return VaultFailure(context, "keyvault add " + args[0], result);
  // Prints the name and version number from the reply, e.g. "mykey#3".
  context.out << reply.get("name") << "#" << reply.getInt("gen") << "\n";
  return kExitOk;
}

int Encrypt(const Context& context, const std::vector<std::string>& args) {
  if (args.size() != 2) {
    return ReportUsage(context, "keyvault encrypt: NAME-OR-TAG and TEXT (or --text-stdin) expected",
                       kUsage);
  }
  TagKey key;
  std::string error;
  // A bad NAME-OR-TAG is a usage error (exit 2), found before the text is read or the vault
  // opened.
  if (!ParseNameOrTag(args[0], &key, &error)) {
    return ReportUsage(context, "keyvault encrypt " + args[0] + ": " + error, kUsage);
  }
  Secret text;
  if (args[1] == "--text-stdin") {
    ReadFirstLine(&text.text);
  } else {
    text.text = args[1];
  }
  VaultSession vault(context.state_dir);
  if (!vault.ok()) return OpenFailure(context, "keyvault encrypt");
  std::string tagged;
  if (!WriteTaggedText(key, text.text, &tagged, &error)) {
    context.err << "tellbusctl: keyvault encrypt " << args[0] << ": " << error << "\n";
    return kExitFailure;
  }
  context.out << tagged << "\n";
  return kExitOk;
}

int RunKeyVault(const Context& context, const std::vector<std::string>& args) {
  if (args.empty()) return ReportUsage(context, "keyvault: missing command", kUsage);
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "add") return Add(context, rest);
  if (args[0] == "encrypt") return Encrypt(context, rest);
  return ReportUsage(context, "keyvault: unknown command " + args[0], kUsage);
}

}  // namespace

const CommandGroup kKeyVaultCommands = {"keyvault", kUsage, RunKeyVault};

}  // namespace tellbusctl

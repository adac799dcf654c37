/*
 * Implements the "reg" commands over the registry of the state database. RunReg finds the command
 * in kCommands, checks the number of arguments after it, and calls its handler with them. Each
 * handler opens the store through OpenRegistry, which calls StateDb::Open and then registry().
 * Error codes are reported with Fail and bad arguments with Usage. set parses and checks all its
 * data before opening the store, so its usage errors leave the state untouched.
 */
#include "reg_commands.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/error.h"
#include "platform/hex.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/state_db.h"

namespace tellbusctl {
namespace {

using platform::RegistryStore;
using platform::RegType;
using platform::RegValue;

constexpr char kUsage[] =
    "  reg import FILE.reg\n"
    "  reg export [KEY]                 (prints .reg text)\n"
    "  reg query KEY [VALUE]            (VALUE \"\" is the default value)\n"
    "  reg set KEY VALUE DATA [--type sz|expand_sz|dword|qword|multi_sz|binary]\n"
    "      dword, qword: decimal or 0x-hex; binary: hex digits (\"0a1b\" or \"0a,1b\");\n"
    "      multi_sz: one DATA argument per string (reg set KEY VALUE a b c --type multi_sz)\n"
    "  reg delete KEY [VALUE]           (without VALUE: the key with all its subkeys)\n";

struct TypeName {
  std::string_view option;  // as given to --type
  std::string_view shown;   // as reg query shows it
  RegType type;
};

// One table serves both --type parsing and the type names that query prints, so a new type needs
// one row.
constexpr TypeName kTypes[] = {
    {"sz", "REG_SZ", RegType::kSz},
    {"expand_sz", "REG_EXPAND_SZ", RegType::kExpandSz},
    {"dword", "REG_DWORD", RegType::kDword},
    {"qword", "REG_QWORD", RegType::kQword},
    {"multi_sz", "REG_MULTI_SZ", RegType::kMultiSz},
    {"binary", "REG_BINARY", RegType::kBinary},
};

// A command failed: message on standard error, exit 1.
int Fail(const Context& context, const std::string& what, uint32_t code) {
  context.err << "tellbusctl: " << what << ": " << platform::FormatError(code) << "\n";
  return kExitFailure;
}

int Usage(const Context& context, const std::string& message) {
  // Only this group's usage is printed, with exit code 2.
  context.err << "tellbusctl: " << message << "\nusage:\n" << kUsage;
  return kExitUsage;
}

// Opens the registry of the state directory; nullptr after reporting the failure.
std::shared_ptr<RegistryStore> OpenRegistry(const Context& context) {
  std::shared_ptr<platform::StateDb> db;
  std::string message;
  if (platform::StateDb::Open(context.state_dir, &db, &message) != platform::kErrorSuccess) {
    context.err << "tellbusctl: " << message << "\n";
    return nullptr;
  }
  return db->registry();
}

std::string ShownData(const RegValue& value) {
  char number[24];
  switch (value.type) {
    case RegType::kDword:
    case RegType::kQword:
      // DWORD and QWORD print as 0x-hex, e.g. 255 as "0xff"; 24 bytes hold "0x", 16 digits and the
      // terminator.
      std::snprintf(number, sizeof number, "0x%llx", static_cast<unsigned long long>(value.number));
      return number;
    case RegType::kMultiSz: {
      std::string joined;
      for (size_t i = 0; i < value.strings.size(); ++i) {
        // Strings are joined with a literal backslash and zero: {"a","b"} prints as a\0b.
        joined += (i ? "\\0" : "") + value.strings[i];
      }
      return joined;
    }
    case RegType::kBinary:
      return platform::HexText(value.bytes, true);
    default:
      // REG_SZ, REG_EXPAND_SZ and any type not listed print their text.
      return value.text;
  }
}

std::string_view ShownType(RegType type) {
  for (const TypeName& t : kTypes) {
    if (t.type == type) return t.shown;
  }
  return "REG_UNKNOWN";
}

// One value as "    NAME    TYPE    DATA".
void PrintValue(const Context& context, const RegValue& value) {
  // The default value, stored under the empty name, shows as "(Default)".
  context.out << "    " << (value.name.empty() ? "(Default)" : value.name) << "    "
              << ShownType(value.type) << "    " << ShownData(value) << "\n";
}

int Import(const Context& context, const std::vector<std::string>& args) {
  auto store = OpenRegistry(context);
  if (!store) return kExitFailure;
  std::string error;
  // RunReg guarantees exactly one argument, the path of the .reg file; the error text comes from
  // ImportRegFile.
  if (platform::ImportRegFile(*store, args[0], &error) != platform::kErrorSuccess) {
    context.err << "tellbusctl: reg import: " << error << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

int Export(const Context& context, const std::vector<std::string>& args) {
  auto store = OpenRegistry(context);
  if (!store) return kExitFailure;
  // Without KEY an empty key path goes to ExportRegFile.
  std::string key = args.empty() ? "" : args[0];
  std::string text;
  if (uint32_t code = platform::ExportRegFile(*store, key, &text)) {
    return Fail(context, "reg export " + key, code);
  }
  context.out << text;
  return kExitOk;
}

int Query(const Context& context, const std::vector<std::string>& args) {
  auto store = OpenRegistry(context);
  if (!store) return kExitFailure;
  std::string key;
  // The path is canonicalized first and the canonical form is what gets printed; a path it rejects
  // is reported as an invalid parameter.
  if (!platform::CanonicalKeyPath(args[0], &key)) {
    return Fail(context, "reg query " + args[0], platform::kErrorInvalidParameter);
  }
  RegValue value;
  std::vector<RegValue> values;
  std::vector<std::string> subkeys;
  uint32_t code =
      args.size() > 1 ? store->GetValue(key, args[1], &value) : store->ListValues(key, &values);
  if (!code && args.size() == 1) code = store->ListSubkeys(key, &subkeys);
  if (code) return Fail(context, "reg query " + args[0], code);
  context.out << key << "\n";
  // The single value joins the list so that one loop prints both cases.
  if (args.size() > 1) values.push_back(value);
  for (const RegValue& v : values) PrintValue(context, v);
  // A blank line separates the values from the subkeys, which print as full paths.
  if (!subkeys.empty()) context.out << "\n";
  for (const std::string& name : subkeys) context.out << key << "\\" << name << "\n";
  return kExitOk;
}

bool ParseNumber(std::string_view text, uint64_t max, uint64_t* out) {
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  // Fails on empty digits (also a bare "0x"), a sign, trailing characters, uint64_t overflow or a
  // value above max. Example: "0x100000000" with max 0xffffffff fails.
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && *out <= max;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes) {
  std::string digits;
  for (char c : text) {
    // Commas, spaces and colons are dropped, so "0a,1b", "0a 1b" and "0a1b" all give {0x0a, 0x1b};
    // an odd digit count fails, and empty text gives no bytes.
    if (c != ',' && c != ' ' && c != ':') digits += c;
  }
  if (digits.size() % 2) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    uint8_t byte = 0;
    auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16);
    // A non-hex digit stops from_chars early, which the end check catches.
    if (ec != std::errc() || end != digits.data() + i + 2) return false;
    bytes->push_back(byte);
  }
  return true;
}

// The value that `data` gives for `type`; false when the data does not fit the type.
bool MakeValue(RegType type, const std::vector<std::string>& data, RegValue* value) {
  value->type = type;
  // Each DATA argument becomes one string; every other type needs exactly one.
  if (type == RegType::kMultiSz) {
    value->strings = data;
    return true;
  }
  if (data.size() != 1) return false;
  switch (type) {
    case RegType::kDword:
      // The bound keeps a DWORD to 32 bits: "4294967296" is refused.
      return ParseNumber(data[0], 0xffffffffu, &value->number);
    case RegType::kQword:
      return ParseNumber(data[0], ~0ull, &value->number);
    case RegType::kBinary:
      return ParseHexBytes(data[0], &value->bytes);
    default:
      value->text = data[0];
      return true;
  }
}

int Set(const Context& context, const std::vector<std::string>& args) {
  RegType type = RegType::kSz;
  std::vector<std::string> data;
  // From the third argument on, everything but --type and its operand is DATA, so --type may stand
  // anywhere after VALUE and a later one wins.
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] != "--type") {
      data.push_back(args[i]);
      continue;
    }
    const TypeName* found = nullptr;
    for (const TypeName& t : kTypes) {
      // The option is found only if it directly follows --type; "--type" as the last argument
      // finds nothing.
      if (i + 1 < args.size() && args[i + 1] == t.option) found = &t;
    }
    if (!found) return Usage(context, "reg set: --type needs one of the listed types");
    type = found->type;
    ++i;
  }
  RegValue value;
  // "reg set K V --type dword" leaves no DATA and fails here.
  if (data.empty() || !MakeValue(type, data, &value)) {
    return Usage(context, "reg set: DATA does not fit the type");
  }
  auto store = OpenRegistry(context);
  if (!store) return kExitFailure;
  if (uint32_t code = store->SetValue(args[0], args[1], value)) {
    return Fail(context, "reg set " + args[0], code);
  }
  return kExitOk;
}

int Delete(const Context& context, const std::vector<std::string>& args) {
  auto store = OpenRegistry(context);
  if (!store) return kExitFailure;
  uint32_t code =
      args.size() > 1 ? store->DeleteValue(args[0], args[1]) : store->DeleteKey(args[0]);
  if (code) return Fail(context, "reg delete " + args[0], code);
  return kExitOk;
}

// The counts exclude the command name; set has no upper bound because multi_sz takes any number of
// strings.
struct Command {
  std::string_view name;
  size_t min_args;
  size_t max_args;
  int (*run)(const Context&, const std::vector<std::string>&);
};

constexpr Command kCommands[] = {
    {"import", 1, 1, Import},  {"export", 0, 1, Export}, {"query", 1, 2, Query},
    {"set", 3, SIZE_MAX, Set}, {"delete", 1, 2, Delete},
};

int RunReg(const Context& context, const std::vector<std::string>& args) {
  if (args.empty()) return Usage(context, "reg: missing command");
  for (const Command& command : kCommands) {
    if (args[0] != command.name) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (rest.size() < command.min_args || rest.size() > command.max_args) {
      return Usage(context, "reg " + args[0] + ": wrong number of arguments");
    }
    return command.run(context, rest);
  }
  return Usage(context, "reg: unknown command " + args[0]);
}

}  // namespace

const CommandGroup kRegCommands = {"reg", kUsage, RunReg};

}  // namespace tellbusctl

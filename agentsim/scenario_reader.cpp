/*
 * Turns a scenario JSON document into a Scenario laid over defaults. ReadScenario copies the
 * defaults and hands each top-level member to the reader that MemberReaders lists for its name.
 * Those readers descend through small type checkers and build a path such as
 * "winauth.principals[0].legs" as they go. The first mismatch throws BadMember carrying that path.
 * ReadScenario catches it, writes its text to the error and leaves the output untouched, so a
 * document is taken whole or not at all.
 */
#include "scenario_reader.h"

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "tellbus/corestring.h"

namespace agentsim {
namespace {

using nlohmann::json;

// Raised inside the reader for the first bad member; ReadScenario turns it into its error text.
class BadMember : public std::runtime_error {
 public:
  // The text reads, for example, "member 'icons.a.png[1].data' must be Base64".
  BadMember(const std::string& path, const std::string& problem)
      : std::runtime_error("member '" + path + "' " + problem) {}
};

std::string Child(const std::string& path, const std::string& name) {
  // An empty path stands for the top level, so top-level names stay bare, while
  // Child("startSession", "ports") gives "startSession.ports".
  return path.empty() ? name : path + "." + name;
}

std::string Element(const std::string& path, size_t index) {
  // Element("winauth.principals", 2) gives "winauth.principals[2]".
  return path + "[" + std::to_string(index) + "]";
}

// Object and Array only check the type and hand back the same value, so callers can check and
// index in one expression.
const json& Object(const json& value, const std::string& path) {
  if (!value.is_object()) throw BadMember(path, "must be an object");
  return value;
}

const json& Array(const json& value, const std::string& path) {
  if (!value.is_array()) throw BadMember(path, "must be an array");
  return value;
}

std::string String(const json& value, const std::string& path) {
  if (!value.is_string()) throw BadMember(path, "must be a string");
  return value.get<std::string>();
}

// Texts that scenario writers often give as numbers ("SESSIONID": 2, "width": 32).
std::string Text(const json& value, const std::string& path) {
  // Only integers become text, so 2 gives "2"; a float such as 2.5 or a boolean falls through to
  // the error below.
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (!value.is_string()) throw BadMember(path, "must be a string or an integer");
  return value.get<std::string>();
}

int32_t Int(const json& value, const std::string& path) {
  if (!value.is_number_integer()) throw BadMember(path, "must be an integer");
  // The number is read as 64 bits and range-checked before narrowing, so 3000000000 is refused as
  // out of range instead of wrapping.
  const int64_t number = value.get<int64_t>();
  if (number < INT32_MIN || number > INT32_MAX) throw BadMember(path, "is out of range");
  return static_cast<int32_t>(number);
}

bool Bool(const json& value, const std::string& path) {
  if (!value.is_boolean()) throw BadMember(path, "must be true or false");
  return value.get<bool>();
}

std::vector<std::string> StringList(const json& value, const std::string& path) {
  std::vector<std::string> list;
  // Array checks the type in the loop condition before value[i] is read; an empty array gives an
  // empty list.
  for (size_t i = 0; i < Array(value, path).size(); ++i) {
    list.push_back(String(value[i], Element(path, i)));
  }
  return list;
}

std::map<std::string, std::string> StringMap(const json& value, const std::string& path) {
  std::map<std::string, std::string> map;
  for (const auto& [name, item] : Object(value, path).items()) {
    // Each value must be a string; unlike Text, a number is refused here.
    map[name] = String(item, Child(path, name));
  }
  return map;
}

// Refuses members the reader does not know, so that a misspelt member is not silently ignored.
void OnlyMembers(const json& object, const std::string& path,
                 std::initializer_list<std::string_view> known) {
  for (const auto& [name, item] : object.items()) {
    bool found = false;
    // found stays true once any candidate matches; the first name matching none throws with that
    // member's path.
    for (std::string_view candidate : known) found = found || candidate == name;
    if (!found) throw BadMember(Child(path, name), "is not a known member");
  }
}

Session ReadSession(const json& value, const std::string& path) {
  Session session;
  // A session has no fixed member list: "locked" and "shadowAllowUsb" set their own fields, and
  // every other member becomes a field of the bag, so OnlyMembers is not used here.
  for (const auto& [name, item] : Object(value, path).items()) {
    const std::string member = Child(path, name);
    if (name == "locked") {
      session.locked = Bool(item, member);
    } else if (name == "shadowAllowUsb") {
      session.shadow_allow_usb = Bool(item, member);
    } else {
      // "SESSIONID": 2 is stored as the text "2", which FirstFreeSessionId and FindSessionById
      // read back as a number.
      session.fields.add(name, Text(item, member));
    }
  }
  return session;
}

std::vector<Session> ReadSessions(const json& value, const std::string& path) {
  std::vector<Session> sessions;
  for (size_t i = 0; i < Array(value, path).size(); ++i) {
    sessions.push_back(ReadSession(value[i], Element(path, i)));
  }
  return sessions;
}

StartSessionSettings ReadStartSession(const json& value, const std::string& path,
                                      StartSessionSettings settings) {
  // Unknown names are refused before any member is copied.
  OnlyMembers(Object(value, path), path,
              {"error", "protocolError", "incompatibleProtocol", "host", "ports", "thumbprints",
               "sslAlgorithm", "sslThumbprint"});
  // Each present text member overwrites its field through this pointer table, while absent ones
  // keep the value passed in, so a document giving only "host" keeps the default ports.
  const std::pair<const char*, std::string*> texts[] = {
      {"error", &settings.error},
      {"protocolError", &settings.protocol_error},
      {"incompatibleProtocol", &settings.incompatible_protocol},
      {"host", &settings.host},
      {"sslAlgorithm", &settings.ssl_algorithm},
      {"sslThumbprint", &settings.ssl_thumbprint},
  };
  for (const auto& [name, target] : texts) {
    if (value.contains(name)) *target = String(value[name], Child(path, name));
  }
  // "ports" and "thumbprints" replace their maps whole; even an empty "thumbprints" object sets
  // the optional, so it no longer counts as absent.
  if (value.contains("ports")) settings.ports = StringMap(value["ports"], Child(path, "ports"));
  if (value.contains("thumbprints")) {
    settings.thumbprints = StringMap(value["thumbprints"], Child(path, "thumbprints"));
  }
  return settings;
}

FileExtension ReadExtension(const json& value, const std::string& path) {
  // Both members are optional, so an empty object gives an extension whose value and friendly name
  // are empty.
  OnlyMembers(Object(value, path), path, {"VALUE", "FRIENDLYNAME"});
  FileExtension extension;
  if (value.contains("VALUE")) extension.value = String(value["VALUE"], Child(path, "VALUE"));
  if (value.contains("FRIENDLYNAME")) {
    extension.friendly_name = String(value["FRIENDLYNAME"], Child(path, "FRIENDLYNAME"));
  }
  return extension;
}

Application ReadApplication(const json& value, const std::string& path) {
  OnlyMembers(Object(value, path), path, {"APPVERSION", "APPPUBLISHER", "extensions"});
  Application application;
  if (value.contains("APPVERSION")) {
    application.version = String(value["APPVERSION"], Child(path, "APPVERSION"));
  }
  if (value.contains("APPPUBLISHER")) {
    application.publisher = String(value["APPPUBLISHER"], Child(path, "APPPUBLISHER"));
  }
  if (value.contains("extensions")) {
    const std::string list = Child(path, "extensions");
    // Extensions keep their document order.
    for (size_t i = 0; i < Array(value["extensions"], list).size(); ++i) {
      application.extensions.push_back(ReadExtension(value["extensions"][i], Element(list, i)));
    }
  }
  return application;
}

std::map<std::string, Application> ReadApplications(const json& value, const std::string& path) {
  std::map<std::string, Application> applications;
  for (const auto& [executable, item] : Object(value, path).items()) {
    // The applications map replaces the default map whole, keyed by the executable name.
    applications[executable] = ReadApplication(item, Child(path, executable));
  }
  return applications;
}

Icon ReadIcon(const json& value, const std::string& path) {
  OnlyMembers(Object(value, path), path, {"width", "height", "iconhash", "data"});
  Icon icon;
  // Width and height go through Text, so 32 and "32" both store "32".
  if (value.contains("width")) icon.width = Text(value["width"], Child(path, "width"));
  if (value.contains("height")) icon.height = Text(value["height"], Child(path, "height"));
  if (value.contains("iconhash")) icon.hash = String(value["iconhash"], Child(path, "iconhash"));
  if (value.contains("data")) {
    icon.data = String(value["data"], Child(path, "data"));
    // An empty "data" is accepted, but a non-empty text whose decoding comes back empty is
    // refused.
    if (!icon.data.empty() && CORE::corestring(icon.data).base64Decode().empty()) {
      throw BadMember(Child(path, "data"), "must be Base64");
    }
  }
  return icon;
}

std::map<std::string, std::vector<Icon>> ReadIcons(const json& value, const std::string& path) {
  std::map<std::string, std::vector<Icon>> icons;
  for (const auto& [file, list] : Object(value, path).items()) {
    const std::string list_path = Child(path, file);
    // icons[file] creates the entry before the loop, so a file with an empty list still appears in
    // the map with no icons.
    std::vector<Icon>& file_icons = icons[file];
    for (size_t i = 0; i < Array(list, list_path).size(); ++i) {
      file_icons.push_back(ReadIcon(list[i], Element(list_path, i)));
    }
  }
  return icons;
}

std::pair<std::string, std::string> ReadLeg(const json& value, const std::string& path) {
  // A leg must be exactly two strings: ["c", "s"] passes, while a three-element array or an object
  // is refused before any element is read.
  if (!value.is_array() || value.size() != 2) {
    throw BadMember(path, "must be an array [client token, server token]");
  }
  return {String(value[0], Element(path, 0)), String(value[1], Element(path, 1))};
}

Principal ReadPrincipal(const json& value, const std::string& path) {
  OnlyMembers(Object(value, path), path, {"username", "protocol", "userSID", "groups", "legs"});
  Principal principal;
  const std::pair<const char*, std::string*> texts[] = {
      {"username", &principal.username},
      {"protocol", &principal.protocol},
      {"userSID", &principal.user_sid},
  };
  for (const auto& [name, target] : texts) {
    if (value.contains(name)) *target = String(value[name], Child(path, name));
  }
  // Groups keep their order, which is the order in which "getUserInfo" reports them.
  if (value.contains("groups"))
    principal.groups = StringList(value["groups"], Child(path, "groups"));
  if (value.contains("legs")) {
    const std::string list = Child(path, "legs");
    for (size_t i = 0; i < Array(value["legs"], list).size(); ++i) {
      principal.legs.push_back(ReadLeg(value["legs"][i], Element(list, i)));
    }
  }
  // This check also runs when "legs" is absent, so every principal needs at least one leg.
  if (principal.legs.empty()) throw BadMember(Child(path, "legs"), "must hold at least one leg");
  return principal;
}

std::vector<Principal> ReadPrincipals(const json& value, const std::string& path) {
  std::vector<Principal> principals;
  for (size_t i = 0; i < Array(value, path).size(); ++i) {
    principals.push_back(ReadPrincipal(value[i], Element(path, i)));
  }
  return principals;
}

// Each member on its own replaces its default; the open contexts that GET /state shows are the
// model's own and are not read back.
WinAuthSettings ReadWinAuth(const json& value, const std::string& path, WinAuthSettings settings) {
  // "openContexts" and "userContexts" are accepted as names so that a document written from the
  // model's state reads back, but their values are never looked at.
  OnlyMembers(Object(value, path), path,
              {"spn", "principals", "sealed", "reverseToken", "requireChannelBinding",
               "openContexts", "userContexts"});
  if (value.contains("spn")) settings.spn = String(value["spn"], Child(path, "spn"));
  if (value.contains("principals")) {
    settings.principals = ReadPrincipals(value["principals"], Child(path, "principals"));
  }
  if (value.contains("sealed")) settings.sealed = StringMap(value["sealed"], Child(path, "sealed"));
  if (value.contains("reverseToken")) {
    settings.reverse_token = String(value["reverseToken"], Child(path, "reverseToken"));
  }
  if (value.contains("requireChannelBinding")) {
    settings.require_channel_binding =
        Bool(value["requireChannelBinding"], Child(path, "requireChannelBinding"));
  }
  // The settings passed in can carry contexts, and clearing them makes every loaded scenario start
  // with no open or user contexts.
  settings.open_contexts.clear();
  settings.user_contexts.clear();
  return settings;
}

BagError ReadBagError(const json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 2) {
    throw BadMember(path, "must be an array [code, text]");
  }
  // The code must fit in 32 bits because it goes through Int.
  return BagError{Int(value[0], Element(path, 0)), String(value[1], Element(path, 1))};
}

Failure ReadFailure(const json& value, const std::string& path) {
  OnlyMembers(Object(value, path), path, {"respType", "error"});
  Failure failure;
  if (value.contains("respType")) {
    failure.resp_type = Int(value["respType"], Child(path, "respType"));
    // Only 1 and 2 pass, and a "respType" left out keeps the default 1.
    if (failure.resp_type != 1 && failure.resp_type != 2) {
      throw BadMember(Child(path, "respType"), "must be 1 (error) or 2 (not handled)");
    }
  }
  // The error pair is optional even with respType 1, so Failure::error stays empty when it is left
  // out.
  if (value.contains("error")) failure.error = ReadBagError(value["error"], Child(path, "error"));
  return failure;
}

std::map<std::string, Failure> ReadFailures(const json& value, const std::string& path) {
  std::map<std::string, Failure> failures;
  for (const auto& [message, item] : Object(value, path).items()) {
    // Failures are keyed by message name, and the map replaces the default map whole.
    failures[message] = ReadFailure(item, Child(path, message));
  }
  return failures;
}

using MemberReader = std::function<void(const json& value, const std::string& path, Scenario&)>;

// The table is built once on the first call; the lambdas take value and path as auto&, which binds
// to the json and string arguments of MemberReader.
const std::vector<std::pair<std::string_view, MemberReader>>& MemberReaders() {
  static const std::vector<std::pair<std::string_view, MemberReader>> readers = {
      {"sessions", [](auto& v, auto& p, Scenario& s) { s.sessions = ReadSessions(v, p); }},
      {"protocols", [](auto& v, auto& p, Scenario& s) { s.protocols = StringList(v, p); }},
      {"listeners", [](auto& v, auto& p, Scenario& s) { s.listeners = StringList(v, p); }},
      {"domains", [](auto& v, auto& p, Scenario& s) { s.domains = StringList(v, p); }},
      {"maxSessions", [](auto& v, auto& p, Scenario& s) { s.max_sessions = Int(v, p); }},
      {"listSessionsError",
       [](auto& v, auto& p, Scenario& s) { s.list_sessions_error = String(v, p); }},
      {"startSession",
       [](auto& v, auto& p, Scenario& s) {
         // "startSession" and "winauth" are read over their current values, so their members merge
         // with the defaults; every other member replaces its field whole.
         s.start_session = ReadStartSession(v, p, s.start_session);
       }},
      {"applications",
       [](auto& v, auto& p, Scenario& s) { s.applications = ReadApplications(v, p); }},
      {"icons", [](auto& v, auto& p, Scenario& s) { s.icons = ReadIcons(v, p); }},
      {"winauth", [](auto& v, auto& p, Scenario& s) { s.winauth = ReadWinAuth(v, p, s.winauth); }},
      {"failures", [](auto& v, auto& p, Scenario& s) { s.failures = ReadFailures(v, p); }},
      // Written by GET /state to show the plug-in's registration; not part of the machine.
      {"notifyQueues", [](auto& v, auto& p, Scenario&) { StringList(v, p); }},
  };
  return readers;
}

void ReadMember(const std::string& name, const json& value, Scenario& scenario) {
  for (const auto& [known, reader] : MemberReaders()) {
    // The top-level name is both the lookup key and the starting path, so errors read "member
    // 'maxSessions' ...".
    if (known == name) return reader(value, name, scenario);
  }
  // A name that no reader lists is refused, as OnlyMembers does for nested objects.
  throw BadMember(name, "is not a known member");
}

}  // namespace

bool ReadScenario(const nlohmann::json& document, const Scenario& defaults, Scenario* scenario,
                  std::string* error) {
  // An array or a plain value at the top is refused before any member is read.
  if (!document.is_object()) {
    *error = "the scenario must be a JSON object";
    return false;
  }
  // Members are read into a copy, so a failure partway through leaves *scenario as it was.
  Scenario read = defaults;
  try {
    for (const auto& [name, value] : document.items()) ReadMember(name, value, read);
  } catch (const BadMember& bad) {
    *error = bad.what();
    return false;
  }
  *scenario = std::move(read);
  return true;
}

bool ParseScenario(std::string_view text, const Scenario& defaults, Scenario* scenario,
                   std::string* error) {
  json document;
  try {
    // Malformed text and numbers too large to represent both throw json exceptions here and become
    // the error text.
    document = json::parse(text);
  } catch (const json::exception& bad) {  // also a number that overflows ("1e999")
    *error = std::string("the scenario is not valid JSON: ") + bad.what();
    return false;
  }
  // A parse that succeeds still goes through every member check of ReadScenario.
  return ReadScenario(document, defaults, scenario, error);
}

}  // namespace agentsim

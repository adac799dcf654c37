/*
 * Turns a Scenario back into the JSON shape that the scenario reader reads. ScenarioToJson gathers
 * one converter per part into a single object. Sessions write their bag fields as strings, plus
 * "locked" and "shadowAllowUsb" only when they are set. WinAuth also lists the ids of its open
 * contexts and user-context handles, which the reader accepts but throws away.
 */
#include "scenario_writer.h"

namespace agentsim {
namespace {

using nlohmann::json;

json SessionToJson(const Session& session) {
  json object = json::object();
  for (size_t i = 0; i < session.fields.size(); ++i) {
    // Every field is written as a JSON string, so a "SESSIONID" read from 2 comes back as "2";
    // when a name repeats in the bag, the last value wins.
    object[session.fields.getName(i)] = std::string(session.fields.get(i));
  }
  // "locked" is written only when true and "shadowAllowUsb" only when set, which match their
  // defaults when the output is read back.
  if (session.locked) object["locked"] = true;
  if (session.shadow_allow_usb) object["shadowAllowUsb"] = *session.shadow_allow_usb;
  return object;
}

json StartSessionToJson(const StartSessionSettings& settings) {
  json object = {
      {"error", settings.error},
      {"protocolError", settings.protocol_error},
      {"incompatibleProtocol", settings.incompatible_protocol},
      {"host", settings.host},
      {"ports", settings.ports},
      {"sslAlgorithm", settings.ssl_algorithm},
      {"sslThumbprint", settings.ssl_thumbprint},
  };
  // "thumbprints" is left out when absent, so reading the output back keeps it absent.
  if (settings.thumbprints) object["thumbprints"] = *settings.thumbprints;
  return object;
}

json ApplicationToJson(const Application& application) {
  json extensions = json::array();
  for (const FileExtension& extension : application.extensions) {
    extensions.push_back({{"VALUE", extension.value}, {"FRIENDLYNAME", extension.friendly_name}});
  }
  return {{"APPVERSION", application.version},
          {"APPPUBLISHER", application.publisher},
          {"extensions", extensions}};
}

json IconsToJson(const std::vector<Icon>& icons) {
  json list = json::array();
  for (const Icon& icon : icons) {
    list.push_back({{"width", icon.width},
                    {"height", icon.height},
                    {"iconhash", icon.hash},
                    {"data", icon.data}});
  }
  return list;
}

json FailureToJson(const Failure& failure) {
  json object = {{"respType", failure.resp_type}};
  if (failure.error) object["error"] = json::array({failure.error->code, failure.error->text});
  return object;
}

json PrincipalToJson(const Principal& principal) {
  json legs = json::array();
  // Each leg becomes a two-element array [client, server], the form ReadLeg expects.
  for (const auto& [client, server] : principal.legs) legs.push_back({client, server});
  return {{"username", principal.username},
          {"protocol", principal.protocol},
          {"userSID", principal.user_sid},
          {"groups", principal.groups},
          {"legs", legs}};
}

json WinAuthToJson(const WinAuthSettings& winauth) {
  json principals = json::array();
  for (const Principal& principal : winauth.principals) {
    principals.push_back(PrincipalToJson(principal));
  }
  json open_contexts = json::array();
  for (const auto& [context_id, context] : winauth.open_contexts) {
    // Only the context ids are written; each context's progress and principal stay in the model.
    open_contexts.push_back(context_id);
  }
  json user_contexts = json::array();
  for (const auto& [handle, principal] : winauth.user_contexts) user_contexts.push_back(handle);
  return {{"spn", winauth.spn},
          {"principals", principals},
          {"sealed", winauth.sealed},
          {"reverseToken", winauth.reverse_token},
          {"requireChannelBinding", winauth.require_channel_binding},
          {"openContexts", open_contexts},
          {"userContexts", user_contexts}};
}

}  // namespace

nlohmann::json ScenarioToJson(const Scenario& scenario) {
  json sessions = json::array();
  for (const Session& session : scenario.sessions) sessions.push_back(SessionToJson(session));
  json applications = json::object();
  for (const auto& [executable, application] : scenario.applications) {
    applications[executable] = ApplicationToJson(application);
  }
  json icons = json::object();
  for (const auto& [file, list] : scenario.icons) icons[file] = IconsToJson(list);
  json failures = json::object();
  for (const auto& [message, failure] : scenario.failures)
    failures[message] = FailureToJson(failure);
  // The member names are those MemberReaders accepts, so startSession and winauth come back as
  // objects that the reader merges over its defaults.
  return {
      {"sessions", sessions},
      {"protocols", scenario.protocols},
      {"listeners", scenario.listeners},
      {"domains", scenario.domains},
      {"maxSessions", scenario.max_sessions},
      {"listSessionsError", scenario.list_sessions_error},
      {"startSession", StartSessionToJson(scenario.start_session)},
      {"applications", applications},
      {"icons", icons},
      {"winauth", WinAuthToJson(scenario.winauth)},
      {"failures", failures},
  };
}

}  // namespace agentsim

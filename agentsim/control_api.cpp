/*
 * Turns the control API's HTTP calls into actions on the model, the journal, the message bus and
 * the clock. Handle matches method and path against a fixed table and calls the member that parses
 * the JSON body, acts on it and builds the JSON answer. PUT /state reads a scenario over the
 * defaults given at construction and answers with the resulting state. POST /send delivers a
 * message through the bus and journals it as sent by DesktopManager.
 */
#include "control_api.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/clock.h"
#include "scenario_reader.h"
#include "scenario_writer.h"
#include "tellbus/property_bag_json.h"
#include "tellbus/tellbus.h"

namespace agentsim {
namespace {

using nlohmann::json;

constexpr char kDefaultTarget[] = "XmlApi";
// A worker that never answers must not hold the control API (and the plug-in's exit) for ever.
constexpr int64_t kDefaultSendTimeoutMs = 60000;

// Texts from bags need not be valid UTF-8; they are shown with replacement characters.
HttpResponse Json(int status, const json& body) {
  // An indent of -1 writes compact JSON; the replace handler substitutes invalid UTF-8 instead of
  // throwing.
  return HttpResponse{status, body.dump(-1, ' ', false, json::error_handler_t::replace)};
}

HttpResponse BadRequest(const std::string& message) { return Json(400, {{"error", message}}); }

// The body as a JSON object, or the reason it is not one.
bool ParseObject(const std::string& body, json* object, std::string* error) {
  try {
    *object = json::parse(body);
  } catch (const json::parse_error& bad) {
    *error = std::string("the body is not valid JSON: ") + bad.what();
    return false;
  }
  if (!object->is_object()) {
    *error = "the body must be a JSON object";
    return false;
  }
  return true;
}

// Drops any query string, so "/state?x=1" routes as "/state".
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

json ReplyJson(int resp_type, const CORE::PropertyBag& reply) {
  json answer = {{"respType", resp_type}, {"reply", CORE::BagToJsonValue(reply)}};
  // The error also appears as a two-element array [code, text] beside the bag.
  if (reply.hasError()) answer["error"] = json::array({reply.getError(), reply.getErrorText()});
  return answer;
}

// What POST /send asks for.
struct Delivery {
  // Without a 'worker' member the message goes to this default target.
  std::string worker = kDefaultTarget;
  std::string message;
  CORE::PropertyBag bag;
  bool post = false;
  int64_t timeout_ms = kDefaultSendTimeoutMs;
};

bool Refuse(const char* problem, std::string* error) {
  *error = problem;
  return false;
}

bool ReadDelivery(const json& body, Delivery* delivery, std::string* error) {
  if (body.contains("worker")) {
    if (!body["worker"].is_string()) return Refuse("'worker' must be a string", error);
    delivery->worker = body["worker"].get<std::string>();
  }
  if (!body.contains("message") || !body["message"].is_string() ||
      body["message"].get<std::string>().empty()) {
    return Refuse("'message' must be a non-empty string", error);
  }
  delivery->message = body["message"].get<std::string>();
  if (body.contains("bag") && !CORE::BagFromJsonValue(body["bag"], &delivery->bag, error)) {
    *error = "'bag' is not a bag: " + *error;
    return false;
  }
  if (body.contains("post")) {
    if (!body["post"].is_boolean()) return Refuse("'post' must be true or false", error);
    delivery->post = body["post"].get<bool>();
  }
  if (body.contains("timeoutMs")) {
    const json& timeout = body["timeoutMs"];
    // Negative numbers, fractions and values at or above CORE::kWaitForever are refused, so a
    // delivery can never be told to wait for ever.
    if (!timeout.is_number_unsigned() || timeout.get<uint64_t>() >= CORE::kWaitForever) {
      return Refuse("'timeoutMs' must be a number of milliseconds", error);
    }
    delivery->timeout_ms = timeout.get<int64_t>();
  }
  return true;
}

int Deliver(const Delivery& delivery, CORE::PropertyBag& reply) {
  CORE::Tellbus* bus = CORE::Tellbus::System();
  // A posted message gets no reply: the bag stays empty and the result is whatever PostMsg
  // returns.
  if (delivery.post)
    return bus->PostMsg(delivery.worker.c_str(), delivery.message.c_str(), delivery.bag);
  return bus->SendMsg(delivery.worker.c_str(), delivery.message.c_str(), delivery.bag, reply,
                      static_cast<uint32_t>(delivery.timeout_ms));
}

}  // namespace

HttpResponse ControlApi::Handle(const HttpRequest& request) {
  using Call = HttpResponse (ControlApi::*)(const std::string& body);
  struct Route {
    std::string_view method;
    std::string_view path;
    Call call;
  };
  static constexpr Route kRoutes[] = {
      {"GET", "/state", &ControlApi::GetState},
      {"PUT", "/state", &ControlApi::PutState},
      {"GET", "/journal", &ControlApi::GetJournal},
      {"DELETE", "/journal", &ControlApi::DeleteJournal},
      {"POST", "/send", &ControlApi::Send},
      {"GET", "/clock", &ControlApi::GetClock},
      {"POST", "/clock", &ControlApi::AdvanceClock},
  };
  const std::string_view path = PathOf(request.target);
  bool path_known = false;
  for (const Route& route : kRoutes) {
    // A path that matches with the wrong method is remembered, so DELETE /state answers 405 while
    // GET /nope answers 404.
    if (route.path != path) continue;
    if (route.method == request.method) return (this->*route.call)(request.body);
    path_known = true;
  }
  if (path_known)
    return Json(405, {{"error", request.method + " is not allowed on " + std::string(path)}});
  return Json(404, {{"error", "no such call: " + std::string(path)}});
}

HttpResponse ControlApi::GetState(const std::string& /*body*/) {
  json state = ScenarioToJson(model_.Snapshot());
  // The queues are read under a separate lock from the snapshot and added beside the scenario
  // members.
  state["notifyQueues"] = model_.NotifyQueues();
  return Json(200, state);
}

HttpResponse ControlApi::PutState(const std::string& body) {
  json document;
  std::string error;
  if (!ParseObject(body, &document, &error)) return BadRequest(error);
  Scenario scenario;
  // Members the document leaves out come from defaults_; on a bad document the model is not
  // touched.
  if (!ReadScenario(document, defaults_, &scenario, &error)) return BadRequest(error);
  model_.Replace(std::move(scenario));
  // Answers with the state just stored, including any newly made thumbprints and the kept
  // notification queues.
  return GetState(body);
}

HttpResponse ControlApi::GetJournal(const std::string& /*body*/) {
  return Json(200, journal_.ToJson());
}

HttpResponse ControlApi::DeleteJournal(const std::string& /*body*/) {
  journal_.Clear();
  return Json(200, json::array());
}

// Delivers a message as the agent's "DesktopManager" would. No lock of the simulator is held
// while the receiver runs: it may well send to "DesktopManager" before it answers.
HttpResponse ControlApi::Send(const std::string& body) {
  json request;
  std::string error;
  Delivery delivery;
  if (!ParseObject(body, &request, &error) || !ReadDelivery(request, &delivery, &error)) {
    return BadRequest(error);
  }
  CORE::PropertyBag reply;
  // The journal entry is written only after Deliver returns, so it carries the reply and the bus
  // result.
  const int resp_type = Deliver(delivery, reply);
  journal_.Record({.from = kDesktopManagerWorker,
                   .to = delivery.worker,
                   .message = delivery.message,
                   .request = delivery.bag,
                   .reply = reply,
                   .resp_type = resp_type});
  return Json(200, ReplyJson(resp_type, reply));
}

HttpResponse ControlApi::GetClock(const std::string& /*body*/) {
  return Json(200, {{"now", platform::Now()}});
}

HttpResponse ControlApi::AdvanceClock(const std::string& body) {
  json request;
  std::string error;
  if (!ParseObject(body, &request, &error)) return BadRequest(error);
  // is_number_integer also accepts negative numbers, which are passed on to the clock as they are.
  if (!request.contains("advance") || !request["advance"].is_number_integer()) {
    return BadRequest("'advance' must be a whole number of seconds");
  }
  platform::AdvanceClock(request["advance"].get<int64_t>());
  return GetClock(body);
}

}  // namespace agentsim

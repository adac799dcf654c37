#pragma once

#include "agent_model.h"
#include "control_server.h"
#include "journal.h"
#include "scenario.h"

namespace agentsim {

// The calls of the control API, independent of the HTTP transport:
//   GET /state, PUT /state, GET /journal, DELETE /journal, POST /send, GET /clock, POST /clock.
// Bodies are JSON; a bad body answers 400 with {"error": "..."} and changes nothing.
class ControlApi {
 public:
  // `defaults` is the machine that members left out of a PUT /state document fall back to.
  ControlApi(AgentModel& model, Journal& journal, Scenario defaults)
      : model_(model), journal_(journal), defaults_(std::move(defaults)) {}

  HttpResponse Handle(const HttpRequest& request);

 private:
  // Every call takes the request body; the ones without a body ignore it.
  HttpResponse GetState(const std::string& body);
  HttpResponse PutState(const std::string& body);
  HttpResponse GetJournal(const std::string& body);
  HttpResponse DeleteJournal(const std::string& body);
  HttpResponse Send(const std::string& body);
  HttpResponse GetClock(const std::string& body);
  HttpResponse AdvanceClock(const std::string& body);

  AgentModel& model_;
  Journal& journal_;
  const Scenario defaults_;
};

}  // namespace agentsim

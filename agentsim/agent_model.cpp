/*
 * Routes each worker message to an answer function through a fixed table keyed by worker and
 * message name, and keeps the simulated machine under one mutex. Answer finds the route first,
 * then checks the scenario's scripted failures under the lock. A failure named there therefore
 * overrides any route, even for a message no route knows. Prepare builds a fresh MachineState from
 * a scenario, filling in missing thumbprints and the first free session id. The constructor and
 * Replace both go through Prepare, and Replace carries the old notification queues over.
 */
#include "agent_model.h"

#include <utility>

#include "answers.h"
#include "random_text.h"

namespace agentsim {
namespace {

using AnswerFn = bool (*)(MachineState&, const CORE::PropertyBag&, CORE::PropertyBag&);

struct Route {
  const char* worker;
  const char* message;
  AnswerFn answer;
};

// Each worker and message pair appears once, so the first match in FindAnswer is the only match;
// two notification answers share Acknowledge.
constexpr Route kRoutes[] = {
    {kDesktopManagerWorker, "NotifyQueueAdd", answers::NotifyQueueAdd},
    {kDesktopManagerWorker, "NotifyQueueRemove", answers::NotifyQueueRemove},
    {kDesktopManagerWorker, "ListSessions", answers::ListSessions},
    {kDesktopManagerWorker, "StartSession", answers::StartSession},
    {kDesktopManagerWorker, "StartShadowSession", answers::StartShadowSession},
    {kDesktopManagerWorker, "StartProcess", answers::StartProcess},
    {kDesktopManagerWorker, "LogoutSession", answers::LogoutSession},
    {kDesktopManagerWorker, "DisconnectSession", answers::DisconnectSession},
    {kDesktopManagerWorker, "UnlockSession", answers::UnlockSession},
    {kDesktopManagerWorker, "ListApplications", answers::ListApplications},
    {kDesktopManagerWorker, "GetIconsForFile", answers::GetIconsForFile},
    {kDesktopManagerWorker, "GetIcons", answers::GetIcons},
    {kDesktopManagerWorker, "LockAcknowledged", answers::Acknowledge},
    {kDesktopManagerWorker, "LookupAccountInfoResponse", answers::Acknowledge},
    {kWinAuthWorker, "GetAccountNames", answers::GetAccountNames},
    {kWinAuthWorker, "GSSAPI_ProcessServerContext", answers::ProcessServerContext},
    {kWinAuthWorker, "GSSAPI_ProcessClientContext", answers::ProcessClientContext},
    {kWinAuthWorker, "GSSAPI_ConvertToUserContext", answers::ConvertToUserContext},
    {kWinAuthWorker, "getUserInfo", answers::GetUserInfo},
    {kWinAuthWorker, "releaseUserCtx", answers::ReleaseUserContext},
    {kWinAuthWorker, "GSSAPI_Decrypt", answers::Decrypt},
    {kWinAuthWorker, "GSSAPI_CloseSecurityContext", answers::CloseSecurityContext},
};

constexpr size_t kThumbprintSha1Bytes = 20;
constexpr size_t kThumbprintSha256Bytes = 32;

AnswerFn FindAnswer(std::string_view worker, std::string_view message) {
  for (const Route& route : kRoutes) {
    if (route.worker == worker && SameText(route.message, message)) return route.answer;
  }
  return nullptr;
}

// Only the message name is matched, not the worker, so a failure scripted for a name applies to
// whichever worker receives it.
const Failure* FindFailure(const Scenario& scenario, std::string_view message) {
  for (const auto& [name, failure] : scenario.failures) {
    if (SameText(name, message)) return &failure;
  }
  return nullptr;
}

// Result 1 needs an error on the reply; result 2 is "not handled", with the error if one is given.
bool Fail(const Failure& failure, CORE::PropertyBag& reply) {
  // Worked cases: resp_type 1 without an error sets {1, "Incorrect function."} and returns true;
  // resp_type 2 with an error sets that error and returns false; any other resp_type without an
  // error leaves the reply untouched and returns false, that is, not handled.
  const BagError error = failure.error.value_or(BagError{1, "Incorrect function."});
  if (failure.error || failure.resp_type == 1) reply.setError(error.code, error.text);
  return failure.resp_type == 1;
}

MachineState Prepare(Scenario scenario, std::vector<std::string> notify_queues) {
  // Filled in before the scenario is stored, so Snapshot later reports the thumbprints actually in
  // use.
  if (!scenario.start_session.thumbprints) {
    scenario.start_session.thumbprints = {{"SHA-1", RandomHex(kThumbprintSha1Bytes)},
                                          {"SHA-256", RandomHex(kThumbprintSha256Bytes)}};
  }
  MachineState machine;
  // Read from the scenario before the move below takes it into the machine.
  machine.next_session_id = FirstFreeSessionId(scenario);
  machine.scenario = std::move(scenario);
  machine.notify_queues = std::move(notify_queues);
  return machine;
}

}  // namespace

AgentModel::AgentModel(Scenario scenario) : machine_(Prepare(std::move(scenario), {})) {}

void AgentModel::Replace(Scenario scenario) {
  std::lock_guard lock(mutex_);
  // The queues are moved out of the old machine before it is overwritten, so plug-ins that asked
  // for notifications keep them across a PUT /state.
  machine_ = Prepare(std::move(scenario), std::move(machine_.notify_queues));
}

Scenario AgentModel::Snapshot() const {
  std::lock_guard lock(mutex_);
  return machine_.scenario;
}

std::vector<std::string> AgentModel::NotifyQueues() const {
  std::lock_guard lock(mutex_);
  return machine_.notify_queues;
}

bool AgentModel::Answer(std::string_view worker, std::string_view message,
                        const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
  // The route table is constant, so the lookup needs no lock; only the failure check and the
  // answer, which read and change the machine, run under it.
  const AnswerFn answer = FindAnswer(worker, message);
  std::lock_guard lock(mutex_);
  if (const Failure* failure = FindFailure(machine_.scenario, message)) {
    return Fail(*failure, reply);
  }
  return answer != nullptr && answer(machine_, request, reply);
}

}  // namespace agentsim

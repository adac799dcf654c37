// The dispatcher on a three-request document for a signed-in client, in process, against reading
// the same document into a bag alone (the floor any dispatch stands on).

#include <benchmark/benchmark.h>

#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/session_table.h"

namespace {

// One locale request and two tunnel-connection requests in a single document.
const std::string kDocument =
    "<?xml version=\"1.0\"?><broker version=\"15.0\">"
    "<set-locale><locale>en_US</locale></set-locale>"
    "<get-tunnel-connection/>"
    "<get-tunnel-connection/>"
    "</broker>";

// Baseline: parsing alone, with no routing and no session lookup.
void BM_ReadDocumentOnly(benchmark::State& state) {
  for (auto _ : state) {
    CORE::PropertyBag bag;
    benchmark::DoNotOptimize(bag.addFromXml(kDocument));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadDocumentOnly);

// The log level, registry, session table and signed-in session are set up once outside the loop.
// The allocated cookie goes into the request, so every round is dispatched for the same
// authenticated client.
void BM_ProcessClientRequest(benchmark::State& state) {
  CORE::SetLogLevel(kLogWarn);
  platform::SetRegistry(platform::NewMemoryRegistry());
  xmlapi::SessionTableResetForTest();
  xmlapi::ClientRequest request;
  request.text = kDocument;
  request.host = "desktop.example.test";
  int id = xmlapi::SessionAllocate(&request.session_cookie);
  xmlapi::SessionSetAuthenticated(id, "windows-password");
  xmlapi::ClientReply reply;
  // One reply object serves every round.
  for (auto _ : state) {
    xmlapi::ProcessClientRequest(request, &reply);
    benchmark::DoNotOptimize(reply.text.data());
  }
  // Only the last round's reply is checked. A "bypass-tunnel" in it is taken as proof that the
  // tunnel requests were answered.
  if (reply.text.find("bypass-tunnel") == std::string::npos) state.SkipWithError("not answered");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessClientRequest);

}  // namespace

// "get-launch-items" listing 50 published applications with their icons, POSTed by a signed-in
// client through the request handler (cookies, dispatcher, entitlement, the agent's
// "ListSessions", "ListApplications" and "GetIconsForFile" answered by an in-process agent),
// against a "set-locale" POST through the same path in the same run. Prints both rates and the
// ratio after the table. Rates are in wall-clock time: the agent answers on its own worker
// thread, whose time a per-thread CPU figure would leave out.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/http/request_handler.h"
#include "xmlapi/sessions/session_table.h"

namespace {

// Also the exact count of applications the result check expects.
constexpr int kApplications = 50;
// Each application is written under its own subkey of this prefix, "App0" through "App49".
const std::string kAllowList =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
    "Applications\\";
// Asks only for remote applications over RDP.
constexpr const char* kLaunchItems =
    "<?xml version=\"1.0\"?><broker version=\"15.0\"><get-launch-items><applications>"
    "<supported-types><type><name>remote</name><supported-protocols><protocol><name>RDP</name>"
    "</protocol></supported-protocols></type></supported-types></applications>"
    "</get-launch-items></broker>";
constexpr const char* kSetLocale =
    "<?xml version=\"1.0\"?><broker version=\"15.0\">"
    "<set-locale><locale>en_US</locale></set-locale></broker>";

// Writes a string value whose name is also its registry value name.
void Write(const std::string& key, const std::string& name, const std::string& value) {
  platform::Registry().SetValue(key, name, platform::RegValue::Sz(name, value));
}

// A session host publishing kApplications applications to everyone.
void PublishApplications() {
  // The machine facts mark this host as a session host, so its applications are listed.
  Write(platform::kMachineFactsKey, "RemoteDesktopSessionHost", "true");
  Write(platform::kMachineFactsKey, "ComputerName", "BENCH01");
  for (int i = 0; i < kApplications; ++i) {
    const std::string key = kAllowList + "App" + std::to_string(i);
    Write(key, "Name", "Application " + std::to_string(i));
    Write(key, "Path", "C:\\Apps\\app" + std::to_string(i) + ".exe");
    // "ShowInTSWA" set to "1" marks each application as shown.
    Write(key, "ShowInTSWA", "1");
  }
}

// The agent's "DesktopManager": a session list with the display protocols, a description of
// every executable with two file types, and two icons per executable. Keeps no record of what
// it is sent, so that every round costs the same.
class BenchAgent : public CORE::WorkItem {
 public:
  // Registers `Make` as the factory for "DesktopManager", so agent messages reach a new
  // BenchAgent.
  static void Install() {
    CORE::Tellbus::System()->AddWorkerEx(Make, nullptr, "DesktopManager", "bench agent", 0,
                                         nullptr);
  }
  static void Remove() { CORE::Tellbus::System()->RemoveWorker("DesktopManager", true); }

  // Any other message returns false and is left unhandled.
  bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                      CORE::PropertyBag& reply) override {
    if (message == "ListSessions") return ListSessions(reply);
    if (message == "ListApplications") return ListApplications(request, reply);
    if (message == "GetIconsForFile") return GetIconsForFile(request, reply);
    return false;
  }

 private:
  static CORE::WorkItem* Make(void*) { return new BenchAgent; }

  // Lists no sessions at all, only the two display protocols.
  static bool ListSessions(CORE::PropertyBag& reply) {
    reply.add("ERROR-CODE", "AGENT_ERR_OK");
    for (const char* name : {"RDP", "PCOIP"}) {
      CORE::PropertyBag protocol;
      protocol.add("NAME", name);
      reply.addBag("PROTOCOL", protocol);
    }
    return true;
  }
  // Echoes the requested executable so that each description matches its application.
  static bool ListApplications(const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
    CORE::PropertyBag extensions;
    for (const char* value : {".txt", ".log"}) {
      CORE::PropertyBag extension;
      extension.add("VALUE", value);
      extension.add("FRIENDLYNAME", "Document");
      extensions.addBag("EXTENSION", extension);
    }
    CORE::PropertyBag description;
    description.add("APPVERSION", "1.0.0");
    description.add("APPPUBLISHER", "Bench Tools");
    description.add("APPEXECUTABLE", request.get("APPEXECUTABLE"));
    description.addBag("REGISTERED-EXTENSIONS", extensions);
    reply.addBag("APPLICATION", description);
    return true;
  }
  // Two icons per file, so 50 applications give the 100 "<icon>" elements the check expects. The
  // hash joins "PATH" and the size, for example "C:\Apps\app3.exe-32".
  static bool GetIconsForFile(const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
    for (const char* size : {"32", "16"}) {
      CORE::PropertyBag icon;
      icon.add("width", size);
      icon.add("height", size);
      icon.add("iconhash", request.get("PATH") + "-" + size);
      reply.addBag("icon", icon);
    }
    return true;
  }
};

// The cookie header carries the client's session cookie and a fixed location id.
xmlapi::HttpRequest Post(const char* body, const CORE::corestring& cookie) {
  xmlapi::HttpRequest request;
  request.verb = "POST";
  request.content_type = "text/xml";
  request.cookie = "JSESSIONID=" + cookie +
                   "; com.velmora.vdi.broker.location.id=0123456789ABCDEF0123456789ABCDEF";
  request.host = "bench01.example.test";
  request.to_url = "https://bench01.example.test/broker/xml";
  request.body = body;
  return request;
}

// A signed-in client on a machine set up as above; its session cookie.
CORE::corestring SetUpMachine() {
  // The static cookie makes setup run once per process, so both benchmarks share one machine and
  // one signed-in session no matter how often they are called.
  static CORE::corestring cookie;
  if (!cookie.empty()) return cookie;
  CORE::SetLogLevel(kLogWarn);
  platform::SetRegistry(platform::NewMemoryRegistry());
  PublishApplications();
  // File-based application launch is switched on, so the request path asks the agent for
  // descriptions and icons.
  Write(std::string(xmlapi::kXmlApiKey), "fileAppLaunchEnabled", "true");
  BenchAgent::Install();
  xmlapi::SessionTableResetForTest();
  int id = xmlapi::SessionAllocate(&cookie);
  xmlapi::SessionSetAuthenticated(id, "windows-password");
  return cookie;
}

// Each search starts one character after the previous match, so overlapping matches are counted
// too.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

void BM_SetLocale(benchmark::State& state) {
  const xmlapi::HttpRequest request = Post(kSetLocale, SetUpMachine());
  xmlapi::HttpReply reply;
  for (auto _ : state) {
    // Each round starts from an empty reply, so nothing from the previous answer carries over.
    reply = xmlapi::HttpReply();
    xmlapi::ProcessMessage(request, &reply);
    benchmark::DoNotOptimize(reply.body.data());
  }
  // Only the last round's reply is checked.
  if (reply.body.find("<set-locale><result>ok</result>") == std::string::npos) {
    state.SkipWithError("set-locale not answered");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetLocale)->MinTime(2.0)->UseRealTime();

void BM_GetLaunchItems50Applications(benchmark::State& state) {
  const xmlapi::HttpRequest request = Post(kLaunchItems, SetUpMachine());
  xmlapi::HttpReply reply;
  for (auto _ : state) {
    reply = xmlapi::HttpReply();
    xmlapi::ProcessMessage(request, &reply);
    benchmark::DoNotOptimize(reply.body.data());
  }
  // Exactly 50 applications and 100 icons, or the run is marked as failed.
  if (CountOf(reply.body, "</application>") != kApplications ||
      CountOf(reply.body, "<icon>") != 2 * kApplications) {
    state.SkipWithError("the list does not hold every application with its icons");
  }
  // Reports the size of the last answered document next to the rate.
  state.counters["bytes_per_document"] = static_cast<double>(reply.body.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLaunchItems50Applications)->MinTime(2.0)->UseRealTime();

// Keeps the documents-per-second figure of each benchmark to print their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Runs without a rate, and runs that failed, are skipped. `rfind(..., 0)` tests for a prefix, so
  // suffixes added to the name, such as the time options, still match.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end() || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_SetLocale", 0) == 0) set_locale_ = rate->second;
      if (name.rfind("BM_GetLaunchItems", 0) == 0) launch_items_ = rate->second;
    }
  }
  // The summary is printed only when both rates were recorded. For example, 400 and 20000
  // documents/s print the ratio 0.0200 (1 : 50.0).
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (set_locale_ > 0 && launch_items_ > 0) {
      std::printf(
          "\nget-launch-items (%d applications, 2 icons each): %.0f documents/s\n"
          "set-locale: %.0f documents/s\nratio get-launch-items / set-locale: %.4f (1 : %.1f)\n",
          kApplications, launch_items_, set_locale_, launch_items_ / set_locale_,
          set_locale_ / launch_items_);
    }
  }

 private:
  double set_locale_ = 0;
  double launch_items_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Removes the "DesktopManager" worker installed by SetUpMachine once all benchmarks are done.
  BenchAgent::Remove();
  return 0;
}

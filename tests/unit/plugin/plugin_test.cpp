// The plug-in's install and uninstall against the in-process framework, with a stand-in
// "DesktopManager" worker that records the queue messages.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/tellbus.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/corethreadgroup.h"
#include "xmlapi/plugin/protocol_state.h"
#include "xmlapi/plugin/xmlapi_plugin.h"
#include "xmlapi/plugin/xmlapi_service_op.h"

namespace xmlapi {
namespace {

using std::chrono::milliseconds;
using testing::Eventually;
using testing::LogCapture;

// What the stand-in agent was sent and how it answers "NotifyQueueAdd".
struct AgentRecord {
  // Guards both fields because MessageHandler can run on a bus thread while the test polls and
  // resets them.
  std::mutex mutex;
  std::vector<std::string> messages;  // "NotifyQueueAdd QUEUE=XmlApi"; guarded by mutex
  bool refuse_queue_add = false;      // guarded by mutex
};
// Shared by every AgentItem the bus creates and reset in each SetUp, so messages from one test do
// not carry into the next.
AgentRecord g_agent;

class AgentItem : public CORE::WorkItem {
 public:
  // Records each message with its QUEUE property, so NotifyQueueAdd with QUEUE=XmlApi becomes
  // "NotifyQueueAdd QUEUE=XmlApi". Returning false for NotifyQueueAdd while refuse_queue_add is
  // set is how a test makes the agent refuse the registration.
  bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                      CORE::PropertyBag& /*reply*/) override {
    std::lock_guard lock(g_agent.mutex);
    g_agent.messages.push_back(message + " QUEUE=" + request.get("QUEUE"));
    return !(message == "NotifyQueueAdd" && g_agent.refuse_queue_add);
  }
};

// Factory handed to AddWorkerEx; its void* is the nullptr given there and goes unused.
CORE::WorkItem* MakeAgentItem(void*) { return new AgentItem; }

// Returns a copy taken under the lock, so callers scan it without holding the mutex.
std::vector<std::string> AgentMessages() {
  std::lock_guard lock(g_agent.mutex);
  return g_agent.messages;
}

bool AgentReceived(const std::string& message) {
  for (const std::string& m : AgentMessages()) {
    if (m == message) return true;
  }
  return false;
}

// A loopback port that nothing listens on at the moment.
int FreePort() {
  // sin_port stays 0 from the zeroing of address, so bind lets the system pick a loopback port and
  // getsockname reads back which one. The socket is closed at once, so the port is only known to
  // be free at the time of the call.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

CORE::Tellbus& Bus() { return *CORE::Tellbus::System(); }

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from an empty in-memory registry and accounts store, so settings and groups
    // written by an install do not carry over.
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetAccounts(platform::NewMemoryAccounts());
    // A port of the test's own for the web server thread; the install does not depend on it.
    ASSERT_TRUE(CORE::corestring(std::to_string(FreePort()))
                    .writeRegistry(std::string(kXmlApiKey) + "\\httpsPortNumber"));
    // Resets the agent record under its lock, so by default the agent accepts NotifyQueueAdd.
    std::lock_guard lock(g_agent.mutex);
    g_agent.messages.clear();
    g_agent.refuse_queue_add = false;
  }
  void TearDown() override {
    // Runs first, so any install a test left running is taken down before the DesktopManager
    // worker and the stores are replaced. It also runs after tests that already called it.
    tlbPluginDll::OnPluginExit();
    Bus().RemoveWorker("DesktopManager", true);
    platform::SetAccounts(platform::NewMemoryAccounts());
    platform::SetRegistry(platform::NewMemoryRegistry());
  }

  static void AddAgent() {
    // Installs a worker under the name DesktopManager, which the install waits for. Tests that
    // leave it out exercise a wait that never succeeds.
    Bus().AddWorkerEx(MakeAgentItem, nullptr, "DesktopManager", "test agent", 0, nullptr);
  }

  LogCapture log_;
  // The plug-in under test. The tlbPluginDll entry points act on it, and ServiceForTest exposes
  // the service it installed, or null once uninstalled.
  xmlapiPlugin plugin_;
};

TEST_F(PluginTest, InstallRegistersTheQueueAndExitWithdrawsIt) {
  AddAgent();
  CORE::PropertyBag params;
  params.add("mode", "test");
  // Params are given before init, so the service the install creates carries mode=test, as checked
  // below.
  ASSERT_TRUE(tlbPluginDll::OnPluginParams(&params));
  ASSERT_TRUE(tlbPluginDll::OnPluginInit(nullptr));
  // The install carries on after OnPluginInit returns, so the registration is polled for rather
  // than checked at once.
  ASSERT_TRUE(Eventually([] { return AgentReceived("NotifyQueueAdd QUEUE=XmlApi"); }));
  EXPECT_TRUE(Bus().IsWorkerInstalled("XmlApi", 0));
  ASSERT_NE(plugin_.ServiceForTest(), nullptr);
  EXPECT_EQ(plugin_.ServiceForTest()->params().get("mode"), "test");
  EXPECT_TRUE(log_.InOrder("setup XmlApi queue", "waiting for DesktopManager queue"));
  EXPECT_TRUE(
      log_.InOrder("waiting for DesktopManager queue", "registering with DesktopManager queue"));

  // The worker's items handle the agent's messages by name; others are not handled.
  CORE::PropertyBag request, reply;
  // resume is among the names the worker's items handle, and it logs through xmlapiServiceOp.
  // SessionLocked is not, so the bus reports it as not handled.
  EXPECT_EQ(Bus().SendMsg("XmlApi", "resume", request, reply), CORE::kRespHandled);
  EXPECT_TRUE(log_.Contains("xmlapiServiceOp: resume"));
  EXPECT_EQ(Bus().SendMsg("XmlApi", "SessionLocked", request, reply), CORE::kRespNotHandled);

  tlbPluginDll::OnPluginExit();
  EXPECT_TRUE(AgentReceived("NotifyQueueRemove QUEUE=XmlApi"));
  EXPECT_FALSE(Bus().IsWorkerInstalled("XmlApi", 0));
  EXPECT_EQ(plugin_.ServiceForTest(), nullptr);
  EXPECT_EQ(AllThreadsGroup()->Count(), 0u);
  EXPECT_EQ(XmlApiShutdownEvent(), nullptr);
  EXPECT_TRUE(log_.InOrder("unregistering with DesktopManager queue",
                           "Agent XML API Protocol Handler stopped"));
  EXPECT_TRUE(
      log_.InOrder("tlbPluginDll wait for threads to go", "tlbPluginDll: all threads gone"));
}

TEST_F(PluginTest, AgentThatNeverAppearsGivesUpAndUndoesTheInstall) {
  // Shortens the wait for DesktopManager, which otherwise lasts 120 s, so the give-up path runs
  // within the test.
  plugin_.SetDesktopManagerWaitForTest(200);
  ASSERT_TRUE(tlbPluginDll::OnPluginInit(nullptr));
  // No agent was added, yet init still returns true and the failure shows only in the log. The
  // test therefore waits for the handler to stop before checking that the worker and service are
  // gone.
  ASSERT_TRUE(log_.WaitFor("Agent XML API Protocol Handler stopped"));
  EXPECT_TRUE(log_.InOrder("waiting for DesktopManager queue", "ERROR pelu_xmlapi"));
  EXPECT_TRUE(log_.InOrder("waiting for DesktopManager queue", "Unable to start"));
  EXPECT_TRUE(log_.InOrder("Unable to start", "Agent XML API Protocol Handler stopping"));
  EXPECT_FALSE(Bus().IsWorkerInstalled("XmlApi", 0));
  EXPECT_EQ(plugin_.ServiceForTest(), nullptr);
}

TEST_F(PluginTest, RefusedQueueRegistrationUndoesTheInstall) {
  {
    std::lock_guard lock(g_agent.mutex);
    // Set before the agent is added, so even the first NotifyQueueAdd is refused.
    g_agent.refuse_queue_add = true;
  }
  AddAgent();
  ASSERT_TRUE(tlbPluginDll::OnPluginInit(nullptr));
  ASSERT_TRUE(log_.WaitFor("Agent XML API Protocol Handler stopped"));
  EXPECT_TRUE(log_.InOrder("registering with DesktopManager queue", "Unable to start"));
  // A refused add is still followed by NotifyQueueRemove as the install is undone.
  EXPECT_TRUE(AgentReceived("NotifyQueueRemove QUEUE=XmlApi"));
  EXPECT_FALSE(Bus().IsWorkerInstalled("XmlApi", 0));
}

TEST_F(PluginTest, WorkerNameAlreadyTakenFailsTheInstall) {
  // Takes the XmlApi name first, so the plug-in cannot add its own worker and fails before any
  // wait for DesktopManager.
  Bus().AddWorkerEx(MakeAgentItem, nullptr, "XmlApi", "squatter", 0, nullptr);
  AddAgent();
  ASSERT_TRUE(tlbPluginDll::OnPluginInit(nullptr));
  ASSERT_TRUE(log_.WaitFor("Agent XML API Protocol Handler stopped"));
  EXPECT_TRUE(log_.InOrder("setup XmlApi queue", "Unable to start"));
  EXPECT_FALSE(log_.Contains("waiting for DesktopManager queue"));
  // The worker that was there before is not the plug-in's to remove.
  EXPECT_TRUE(Bus().IsWorkerInstalled("XmlApi", 0));
  // Removed here because TearDown only removes the DesktopManager worker.
  Bus().RemoveWorker("XmlApi", true);
}

TEST_F(PluginTest, ExitDuringTheWaitForTheAgentDoesNotSitOutTheWait) {
  // With no agent and no shortened wait, the install is sitting in its wait for DesktopManager
  // when exit is called.
  ASSERT_TRUE(tlbPluginDll::OnPluginInit(nullptr));  // the full 120 s wait
  ASSERT_TRUE(log_.WaitFor("waiting for DesktopManager queue"));
  const auto began = std::chrono::steady_clock::now();
  tlbPluginDll::OnPluginExit();
  // Five seconds is far below the 120 s wait, so passing shows that exit cut the wait short.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_FALSE(Bus().IsWorkerInstalled("XmlApi", 0));
  EXPECT_EQ(plugin_.ServiceForTest(), nullptr);
  EXPECT_EQ(AllThreadsGroup()->Count(), 0u);
}

TEST_F(PluginTest, ExitWithoutInstallStillStopsTheProtocolHandler) {
  // Nothing was installed, yet exit still runs the uninstall and stops the protocol handler; it
  // only skips the unregister message.
  tlbPluginDll::OnPluginExit();
  EXPECT_TRUE(log_.InOrder("xmlapiPlugin::pluginServiceUninstall",
                           "Agent XML API Protocol Handler stopped"));
  EXPECT_FALSE(log_.Contains("unregistering with"));
  EXPECT_TRUE(log_.Contains("tlbPluginDll: all threads gone"));
}

TEST_F(PluginTest, NullParamsChangeNothing) {
  CORE::PropertyBag params;
  params.add("kept", "yes");
  ASSERT_TRUE(tlbPluginDll::OnPluginParams(&params));
  // A null bag is accepted and keeps the params from the previous call, as the kept=yes check
  // after the install shows.
  EXPECT_TRUE(tlbPluginDll::OnPluginParams(nullptr));
  AddAgent();
  ASSERT_TRUE(tlbPluginDll::OnPluginInit(nullptr));
  ASSERT_TRUE(Eventually([] { return AgentReceived("NotifyQueueAdd QUEUE=XmlApi"); }));
  EXPECT_EQ(plugin_.ServiceForTest()->params().get("kept"), "yes");
}

TEST_F(PluginTest, WorkItemsHoldTheServiceForTheirLifetime) {
  auto* owner = new xmlapiService(CORE::PropertyBag());
  // The factory takes a reference to owner for the item, on top of the one the test holds.
  CORE::WorkItem* item = XmlApiWorkItemFactory(owner);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(static_cast<xmlapiServiceOp*>(item)->owner(), owner);
  owner->Release();  // the uninstall's release: the item keeps the service alive
  // After the test's Release, the count of 1 is the item's reference alone.
  EXPECT_EQ(owner->RefCount(), 1);
  item->Release();  // frees both (checked by the address sanitizer)
}

}  // namespace
}  // namespace xmlapi

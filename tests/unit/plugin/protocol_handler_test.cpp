/*
 * Tests starting and stopping the protocol handler against an in-memory registry and accounts
 * store. StartProtocolHandler reads the settings, creates the shutdown and close-server events and
 * starts its poll threads in ProtocolThreadGroup. StopProtocolHandler waits for those threads and
 * clears the events. The fixture writes port 8443 and makes creation of the web server thread fail
 * in every test. TearDown stops the handler and restores default settings, so no test sees
 * another's state.
 */
#include "xmlapi/plugin/protocol_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/accounts.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/plugin/corerunnable.h"
#include "xmlapi/plugin/protocol_state.h"

namespace xmlapi {
namespace {

using testing::LogCapture;

class ProtocolHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetAccounts(platform::NewMemoryAccounts());
    // The web server thread is kept from starting in every test: these tests are about the
    // handler, not the listener.
    FailThreadCreationForTest("Web Server Thread");
    ASSERT_TRUE(
        CORE::corestring("8443").writeRegistry(std::string(kXmlApiKey) + "\\httpsPortNumber"));
  }
  void TearDown() override {
    // Stopping comes first, so the handler's threads have ended before the creation failure is
    // cleared and the stores are replaced.
    StopProtocolHandler();
    FailThreadCreationForTest("");
    SetSettings(ProcessSettings{});
    platform::SetAccounts(platform::NewMemoryAccounts());
    platform::SetRegistry(platform::NewMemoryRegistry());
  }

  LogCapture log_;
};

TEST_F(ProtocolHandlerTest, StartReadsTheSettingsAndStartsThePollThreads) {
  ASSERT_TRUE(StartProtocolHandler());
  EXPECT_EQ(Settings().https_port, 8443);
  EXPECT_NE(XmlApiShutdownEvent(), nullptr);
  EXPECT_NE(CloseServerEvent(), nullptr);
  EXPECT_TRUE(log_.InOrder("Agent XML API Protocol Handler starting",
                           "Agent XML API Protocol Handler SSL Server Cert Poll thread started"));
  EXPECT_TRUE(log_.InOrder("SSL Server Cert Poll thread started",
                           "Agent XML API Protocol Handler Session Poll thread started"));
  // Two threads remain, the certificate poll and the session poll; the web server thread was
  // refused creation and is not counted.
  EXPECT_EQ(ProtocolThreadGroup().Count(), 2u);
}

TEST_F(ProtocolHandlerTest, ThreadThatFailsToStartIsLoggedAndNotWaitedFor) {
  ASSERT_TRUE(StartProtocolHandler());
  EXPECT_TRUE(log_.Contains("WARN pelu_xmlapi"));
  EXPECT_TRUE(
      log_.Contains("Agent XML API Protocol Handler Web Server thread failed to start - "
                    "Not enough memory resources are available to process this "
                    "command."));

  StopProtocolHandler();
  EXPECT_TRUE(
      log_.InOrder("Agent XML API Protocol Handler stopping", "Session poll thread stopping"));
  EXPECT_TRUE(log_.InOrder("Agent XML API Protocol Handler stopping",
                           "SSL Server certificate poll thread stopping"));
  EXPECT_TRUE(
      log_.InOrder("Session poll thread stopping", "Agent XML API Protocol Handler stopped"));
  // The web server thread never ran, so stop neither waits for it nor logs its stopping.
  EXPECT_FALSE(log_.Contains("WebServerThread stopping"));
  EXPECT_EQ(ProtocolThreadGroup().Count(), 0u);
  EXPECT_EQ(XmlApiShutdownEvent(), nullptr);
  EXPECT_EQ(CloseServerEvent(), nullptr);
}

TEST_F(ProtocolHandlerTest, SecondStartFindsTheGroupAndLeavesItAlone) {
  ASSERT_TRUE(StartProtocolHandler());
  StopProtocolHandler();
  ASSERT_TRUE(StartProtocolHandler());
  // The group stays in the accounts store across the stop, so the second start finds it and does
  // not add the default member again.
  EXPECT_EQ(log_.Count("Local group \"Orrin Agent Direct-Connection Users\" created"), 1u);
  EXPECT_EQ(log_.Count("Local group \"Orrin Agent Direct-Connection Users\" already exists"), 1u);
  EXPECT_EQ(log_.Count("Default member"), 1u);
}

TEST_F(ProtocolHandlerTest, StopWithoutStartReturns) {
  // Stop with nothing started still logs both the stopping and the stopped line.
  StopProtocolHandler();
  EXPECT_TRUE(log_.InOrder("Agent XML API Protocol Handler stopping",
                           "Agent XML API Protocol Handler stopped"));
}

}  // namespace
}  // namespace xmlapi

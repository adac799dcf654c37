// WebServerThread as the protocol handler runs it: the start line, a stop that came before the
// service was open, and a port it cannot have.

#include "xmlapi/http/web_server.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cert_store.h"
#include "platform/registry.h"
#include "tellbus/log.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/http/https_server.h"

namespace xmlapi {
namespace {

class WebServerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetTlsBindings(platform::NewMemoryTlsBindings());
  }
  std::string Log() { return log_.Text(); }
  // A port some other listener holds for the life of the returned server.
  static std::unique_ptr<HttpsServer> HoldAPort() {
    auto holder = std::make_unique<HttpsServer>(0, false, ListenerOptions{},
                                                [](const HttpRequest&, HttpReply*) {});
    ListenerError error;
    EXPECT_TRUE(holder->Start(&error));
    return holder;
  }
  testing::LogCapture log_;
};

TEST_F(WebServerThreadTest, StopSignalledBeforeTheStartClosesRightAfterOpening) {
  uint16_t port = HoldAPort()->port();  // free again once the holder is gone
  ManualResetEvent close_server;
  close_server.Set();
  EXPECT_EQ(WebServerThread(port, true, close_server), 0);
  EXPECT_NE(Log().find("WebServerThread started - listening on https://+:" + std::to_string(port) +
                       "/broker/"),
            std::string::npos)
      << Log();
}

TEST_F(WebServerThreadTest, APortInUseEndsTheThreadWithTheFailureLogged) {
  std::unique_ptr<HttpsServer> holder = HoldAPort();
  ManualResetEvent close_server;
  EXPECT_EQ(WebServerThread(holder->port(), false, close_server), -1);
  std::string log = Log();
  EXPECT_NE(log.find("Failure: errorCode=0x800700b7"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot create a file when that file already exists."), std::string::npos);
}

}  // namespace
}  // namespace xmlapi

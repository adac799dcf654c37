/*
 * Runs the HTTPS listener for the life of the service. WebServerThread logs the endpoints it
 * serves, builds an HttpsServer with the current listener options and ProcessMessage as the
 * handler, and starts it. It reports the service ready only once the listener is up, then blocks
 * on the close event and stops the server.
 */
#include "xmlapi/http/web_server.h"

#include <string>

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "tellbus/readiness.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/http/https_server.h"
#include "xmlapi/http/listener_route.h"
#include "xmlapi/http/request_handler.h"

namespace xmlapi {

int WebServerThread(uint16_t https_port, bool certificate_endpoint,
                    ManualResetEvent& close_server) {
  CORE::corestring xml_endpoint;
  xml_endpoint.printf("https://+:%hu/broker/", https_port);
  __SysMessage(kLogInfo, kModule, "WebServerThread started - listening on %s",
               xml_endpoint.c_str());
  if (certificate_endpoint) {
    CORE::corestring certificate_url;
    certificate_url.printf("https://+:%hu%s", https_port,
                           std::string(kCertificateEndpointPath).c_str());
    __SysMessage(kLogDebug, kModule, "Certificate endpoint %s", certificate_url.c_str());
  }

  HttpsServer server(
      https_port, certificate_endpoint, CurrentListenerOptions(),
      [](const HttpRequest& request, HttpReply* reply) { ProcessMessage(request, reply); });
  ListenerError error;
  // On failure to start, the error is logged and the service reported failed, and the thread
  // returns -1 without waiting on close_server.
  if (!server.Start(&error)) {
    LogListenerFailure(error);
    CORE::ReportServiceFailed(kModule,
                              "the HTTPS listener cannot open port " + std::to_string(https_port));
    return -1;
  }
  // The service manager hears that we are ready only now that connections are accepted.
  CORE::ReportServiceReady(kModule);
  // Blocks until close_server is set; Stop runs only after that.
  close_server.Wait();
  server.Stop();
  return 0;
}

}  // namespace xmlapi

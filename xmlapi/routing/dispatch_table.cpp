#include "xmlapi/routing/dispatch_table.h"

#include <strings.h>

#include <iterator>

#include "xmlapi/auth/get_configuration.h"
#include "xmlapi/auth/submit_authentication.h"
#include "xmlapi/launch/application_connection.h"
#include "xmlapi/launch/application_session_connection.h"
#include "xmlapi/launch/desktop_connection.h"
#include "xmlapi/launch/desktop_list.h"
#include "xmlapi/launch/launch_items.h"
#include "xmlapi/protocol/session_requests.h"

namespace xmlapi {
namespace {

// Requests whose handlers are not part of the service yet are absent, and are answered like
// any unknown request.
constexpr DispatchRow kRows[] = {
    {"set-locale", RequestGate::kNone, ProcessSetLocaleRequest},
    {"get-configuration", RequestGate::kNotAuthenticated, ProcessClientGetConfigurationRequest},
    {"do-submit-authentication", RequestGate::kSignIn, ProcessClientDoSubmitAuthenticationRequest},
    {"get-desktops", RequestGate::kAuthenticated, GetDesktops},
    {"get-launch-items", RequestGate::kAuthenticated, GetLaunchItems},
    {"get-desktop-connection", RequestGate::kAuthenticated,
     ProcessClientGetDesktopConnectionRequest},
    {"get-tunnel-connection", RequestGate::kAuthenticated, ProcessTunnelConnectionRequest},
    {"get-application-connection", RequestGate::kAuthenticated,
     ProcessClientGetApplicationConnectionRequest},
    {"application-connection", RequestGate::kAuthenticated,
     ProcessClientGetApplicationConnectionRequest},
    {"get-application-session-connection", RequestGate::kAuthenticated,
     ProcessClientGetApplicationSessionConnectionRequest},
    {"do-logout", RequestGate::kAuthenticated, ProcessLogoutRequest},
    {"do-cancel-authentication", RequestGate::kNotAuthenticated,
     ProcessCancelAuthenticationRequest},
};

}  // namespace

const DispatchRow* FindDispatchRow(std::string_view name) {
  for (const DispatchRow& row : kRows) {
    if (name.size() == std::char_traits<char>::length(row.name) &&
        strncasecmp(name.data(), row.name, name.size()) == 0) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace xmlapi

#pragma once

// The handler of every HTTP request the service receives: a POST carries a broker document for
// the dispatcher, a GET fetches an application icon.

#include "xmlapi/http/http_exchange.h"
#include "xmlapi/routing/dispatcher.h"

namespace xmlapi {

// Answers `request` in `*reply`; reply->sent stays false when the request cannot be read, in
// which case the transport drops it unanswered. Safe to call from many threads at once.
void ProcessMessage(const HttpRequest& request, HttpReply* reply);

// ProcessMessage with another dispatcher in place of ProcessClientRequest.
using ClientRequestProcessor = void (*)(const ClientRequest& request, ClientReply* reply);
void ProcessMessageWithDispatcher(const HttpRequest& request, HttpReply* reply,
                                  ClientRequestProcessor dispatch);

}  // namespace xmlapi

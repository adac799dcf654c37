/*
 * Stop sets the flag before signalling, so a woken waiter already sees it.
 */
#include "xmlapi/plugin/service.h"

namespace xmlapi {

void service::Stop() {
  stopping_.store(true);
  if (event_) event_->Set();
}

}  // namespace xmlapi

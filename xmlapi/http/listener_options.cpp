#include "xmlapi/http/listener_options.h"

namespace xmlapi {
namespace {

ListenerOptions& Options() {
  static ListenerOptions options;
  return options;
}

}  // namespace

const ListenerOptions& CurrentListenerOptions() { return Options(); }

void SetListenerOptionsForTest(const ListenerOptions& options) { Options() = options; }

}  // namespace xmlapi

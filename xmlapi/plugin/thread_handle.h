#pragma once

// The waitable handle of a runner thread: set once the thread has done its last piece of work.
// Copies of the pointer are duplicates of the handle; dropping one closes it.

#include <memory>

#include "xmlapi/framework/event.h"

namespace xmlapi {

using ThreadHandle = std::shared_ptr<ManualResetEvent>;

}  // namespace xmlapi

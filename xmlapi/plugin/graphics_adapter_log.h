#pragma once

namespace xmlapi {

// Logs what the system tells about the graphics adapters, for diagnostics only.
void LogGraphicsAdapters();

}  // namespace xmlapi

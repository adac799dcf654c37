#pragma once

// Finding one logged line and its level.

#include <sstream>
#include <string>
#include <string_view>

#include "../common/log_capture.h"

namespace xmlapi::testing {

// The level ("TRACE", "DEBUG", "INFO", "WARN", "ERROR") of the first line holding `text`; empty
// when no line holds it.
inline std::string LevelOfLine(const LogCapture& log, std::string_view text) {
  std::istringstream lines(log.Text());
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find(text) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string time, level;
    fields >> time >> level;
    return level;
  }
  return "";
}

}  // namespace xmlapi::testing

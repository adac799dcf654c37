// The simulator's scenario reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "agentsim/default_machine.h"
#include "agentsim/scenario_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input only and reused by every later run.
  static const agentsim::Scenario defaults =
      agentsim::DefaultMachine("FUZZ-DESKTOP", "fuzz-desktop.example.test");
  // Fresh for each input, so nothing read from one input carries into the next.
  agentsim::Scenario scenario;
  std::string error;
  (void)agentsim::ParseScenario(fuzz::AsText(data, size), defaults, &scenario, &error);
  return 0;
}

#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace agentsim::testing {

struct HttpResult {
  int status = 0;       // 0: no answer
  nlohmann::json body;  // discarded when the body is not JSON
};

// One HTTP/1.1 request to 127.0.0.1:`port` over a plain socket ("Connection: close").
HttpResult Http(uint16_t port, const std::string& method, const std::string& target,
                const std::string& body = "");

}  // namespace agentsim::testing

#pragma once

#include <cstddef>
#include <string>

namespace agentsim {

// `bytes` random bytes from the cryptographic source, as upper-case hex. Tokens, tickets and
// thumbprints must not be guessable from one start to the next.
std::string RandomHex(size_t bytes);

}  // namespace agentsim

#pragma once

// The UDP port bound by the process that listens on a TCP port (IPv4): how the PCoIP server's
// media port is found from its TCP port.

#include "tellbus/corestring.h"

namespace xmlapi {

// True when a process listens on TCP port `tcp_port` (decimal text) and has a UDP socket bound;
// *udp_port is then that UDP port as decimal text.
bool FindBoundUdpPort(const CORE::corestring& tcp_port, CORE::corestring* udp_port);

}  // namespace xmlapi

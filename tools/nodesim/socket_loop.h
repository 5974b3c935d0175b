// The simulator's sockets and its one poll() loop: the shared identify socket, each node's
// own UDP socket and TCP listener, the connections, the timers and the control channel on
// standard input.
#pragma once

#include "nodesim/sim_node.h"

#include <cstdint>
#include <vector>

namespace tarnlink::nodesim {

struct LoopOptions {
    std::uint16_t port = NodePort;
    // Replies to one broadcast are spread evenly over this many milliseconds. Real nodes
    // answer within a millisecond of each other, and so does the simulator by default.
    std::uint32_t identifySpreadMs = 0;
    bool quietUdp = false;         // no rx lines for identify datagrams
    bool quietTcp = false;         // no rx lines for TCP requests on the node port
    std::uint32_t assemblyMs = 300; // how long to wait for the rest of a short TCP request
    bool quitOnEof = false;        // end when standard input closes
};

// Runs until "quit" on standard input, SIGINT or SIGTERM. Returns the exit status.
int RunSimulator(std::vector<SimNode> nodes, const LoopOptions &options);

} // namespace tarnlink::nodesim

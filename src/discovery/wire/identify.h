// The identify request: broadcast on UDP port 49107 to find nodes, and sent over TCP to one
// node as the status request.
#pragma once

#include "transport/wire/message_header.h"

#include <array>
#include <cstdint>

namespace tarnlink {

// Body of the identify request.
constexpr std::size_t IdentifyScopeOffset = 28; // 4, big-endian: 1 asks every node, 0 otherwise

// Reply code of an identify reply.
constexpr std::uint32_t IdentificationReplyCode = 18;

using IdentifyRequest = std::array<std::uint8_t, IdentifyRequestLength>;

// A complete, sealed identify request: command 4, marker and length of the identify family,
// the sender tick and hardware code given, the scope word at offset 28, the rest zero.
IdentifyRequest BuildIdentifyRequest(std::uint32_t scope, std::uint32_t tick, std::uint32_t hardwareCode);

} // namespace tarnlink

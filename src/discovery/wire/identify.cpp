/*
 * Builds the sealed identify request: the header, then the big-endian scope word at its offset,
 * then the seal over the whole message.
 */
#include "discovery/wire/identify.h"

namespace tarnlink {

IdentifyRequest BuildIdentifyRequest(std::uint32_t scope, std::uint32_t tick, std::uint32_t hardwareCode)
{
    IdentifyRequest request{};
    BuildHeader(request.data(), CmdIdentify, request.size(), IdentifyMarker, tick, hardwareCode);
    StoreBE32(scope, request.data() + IdentifyScopeOffset);
    SealMessage(request.data(), request.size());
    return request;
}

} // namespace tarnlink

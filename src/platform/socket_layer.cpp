/*
 * Keeps a failure code and an offered version in file-local state; a start-up reports the failure
 * first, then any version mismatch, else 0.
 */
#include "platform/socket_layer.h"

namespace tarnlink {
namespace {
int failure = 0;
unsigned short offered = 0;
} // namespace

int StartSocketLayer(unsigned short requestedVersion)
{
    if (failure != 0)
        return failure;
    if (offered != 0 && offered != requestedVersion)
        return SocketLayerVersionNotSupported;
    return 0;
}

void SetSocketLayerFailure(int errorCode)
{
    failure = errorCode;
}

void SetSocketLayerOfferedVersion(unsigned short version)
{
    offered = version;
}

} // namespace tarnlink

// Start-up of the socket layer. On Linux sockets need no start-up, so this always succeeds
// unless a test has asked it to fail with a given error code (to exercise the program's
// start-up failure messages).
#pragma once

namespace tarnlink {

// Starts the layer with the requested version (major in the low byte, minor in the high
// byte, as 0x0101 for 1.1). Returns 0 on success, else the error code of the failure.
// A layer that cannot offer exactly the requested version counts as a failure.
int StartSocketLayer(unsigned short requestedVersion);

// Test seam: error code that the next start-ups return (0 restores success); and the
// version the layer offers (0 = whatever is asked for).
void SetSocketLayerFailure(int errorCode);
void SetSocketLayerOfferedVersion(unsigned short version);

// Windows-style socket error numbers used where a start-up fails.
constexpr int SocketLayerVersionNotSupported = 10092;

} // namespace tarnlink

/*
 * Turns a socket error code into a short name by a linear search of a fixed table, and builds a
 * report by joining the caller's label with that name, unless the view flag silences the code.
 */
#include "transport/wire/socket_error_text.h"

namespace tarnlink {
namespace {

struct ErrorName {
    int code;
    const char *name;
};

constexpr ErrorName ErrorNames[] = {
    {0, "OK"},
    {10013, "Acces"},
    {10014, "Fault"},
    {10022, "Inval"},
    {10035, "WSAEWOULDBLOCK"},
    {10036, "OperationInProgress"},
    {10037, "Already"},
    {10038, "NotSock"},
    {10039, "DestAddrReq"},
    {10042, "BadProtocolOption"},
    {10044, "NoSocketTypeSupport"},
    {10045, "OperationNotSupported"},
    {10046, "ProtocolFamilyNoSupport"},
    {10047, "AddrFamNoSupportByProtoFam"},
    {10048, "AddrInUse"},
    {10049, "AddrNotAvail"},
    {10053, "ConnAborted"},
    {10054, "ConnReset"},
    {10056, "IsConn"},
    {10057, "NotConn"},
    {10058, "ShutDown"},
    {10060, "TimedOut"},
    {10061, "ConnRefused"},
    {10064, "HostDown"},
    {10065, "HostUnReach"},
    {10067, "TooManyProcess"},
    {10091, "SysNotReady"},
    {10092, "VerNotSupported"},
    {10093, "NotInitialised"},
};

} // namespace

std::string SocketErrorName(int code)
{
    for (const ErrorName &entry : ErrorNames)
        if (entry.code == code)
            return entry.name;
    // A negative code prints as its unsigned 32-bit value: -1 gives "Error no 4294967295".
    return "Error no " + std::to_string(static_cast<std::uint32_t>(code));
}

std::string ComposeSocketErrorText(std::uint32_t viewFlag, const std::string &label, int code)
{
    if (viewFlag == 0)
        return {};
    // Flag 2 silences code 0 but shows every other code; flags 3 to 7 show code 0 yet still
    // silence would-block.
    if (code == SocketErrorOk && viewFlag < 3)
        return {};
    if (code == SocketErrorWouldBlock && viewFlag < 8)
        return {};
    // No separator is added, so the label supplies its own trailing comma.
    return label + SocketErrorName(code);
}

} // namespace tarnlink

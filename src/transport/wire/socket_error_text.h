// The text of a socket failure report: a label naming the socket and the operation,
// ending in a comma, followed at once by a short name of the error. How much of it
// exists depends on the SocketViewFlag setting.
#pragma once

#include <cstdint>
#include <string>

namespace tarnlink {

constexpr int SocketErrorOk = 0;
constexpr int SocketErrorWouldBlock = 10035;
constexpr int SocketErrorConnReset = 10054;

// Short name of an error code; "Error no %u" for a code without one.
std::string SocketErrorName(int code);

// The report text for `label` and `code` at `viewFlag`: empty when the flag is 0, for
// code 0 below flag 3 and for the would-block code below flag 8.
std::string ComposeSocketErrorText(std::uint32_t viewFlag, const std::string &label, int code);

// Whether a composed report is shown: a connection reset never is.
inline bool SocketErrorShown(const std::string &text, int code)
{
    return !text.empty() && code != SocketErrorConnReset;
}

} // namespace tarnlink

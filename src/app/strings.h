// The program's fixed texts, addressed by number as its string table holds them.
#pragma once

#include <QString>

namespace tarnlink {

QString LoadString(int id);

// Test seam: replaces the text of one entry (an empty override makes it empty); call
// ClearStringOverrides to undo.
void OverrideString(int id, const QString &text);
void ClearStringOverrides();

namespace Str {
constexpr int AboutMenu = 101;               // "&About Tarnlink..."
constexpr int SocketsInitFailed = 103;       // "Windows sockets initialization failed."
constexpr int FlashTimedOut = 108;           // "The flash upgrade process has failed as the node has timed out."
constexpr int LocatedNodes = 133;            // "Located Nodes (%u)"
constexpr int PleaseSelect = 237;            // "Please select from list below"
constexpr int HardwareDistributor = 238;     // "Hardware code = %lu , Distributor code = %lu"
constexpr int HostFromPc = 287;              // "Host IP Address from PC"
constexpr int HostFromNode = 288;            // "Host IP Address from Node"
} // namespace Str

} // namespace tarnlink

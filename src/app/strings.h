// The program's fixed texts, addressed by number as its string table holds them.
#pragma once

#include <QString>

namespace tarnlink {

QString LoadString(int id);

// The entry used as a printf format with the arguments given (the table's own formats only).
QString FormatString(int id, ...);

// Test seam: replaces the text of one entry (an empty override makes it empty); call
// ClearStringOverrides to undo.
void OverrideString(int id, const QString &text);
void ClearStringOverrides();

namespace Str {
constexpr int AboutMenu = 101;               // "&About Tarnlink..."
constexpr int RemoteConnectionRange = 102;
constexpr int EnterNodeAddress = 107;
constexpr int NoConfigurationReply = 111;
constexpr int IncorrectGateway = 129;
constexpr int IncorrectMask = 130;
constexpr int NameTooLong = 131;
constexpr int IncorrectHost = 134;
constexpr int NoCommandReply = 213;
constexpr int NoUpgradeCommandReply = 214;
constexpr int FlashUpgradeDone = 219;
constexpr int NoIpAddress = 244;
constexpr int KeyTooShort = 250;
constexpr int ChooseKeySize = 251;
constexpr int KeyTooLong = 252;
constexpr int KeyWillBeRemoved = 253;
constexpr int CipherNotInitialised = 256;
constexpr int CipherNotLoaded = 257;
constexpr int IncorrectSecondaryHost = 290;
// A text the program shows that its table holds under no number of its own.
constexpr int UnableToPerform = 100000;
constexpr int SocketsInitFailed = 103;       // "Windows sockets initialization failed."
constexpr int FlashTimedOut = 108;           // "The flash upgrade process has failed as the node has timed out."
constexpr int LocatedNodes = 133;            // "Located Nodes (%u)"
constexpr int PleaseSelect = 237;            // "Please select from list below"
constexpr int HardwareDistributor = 238;     // "Hardware code = %lu , Distributor code = %lu"
constexpr int HostFromPc = 287;              // "Host IP Address from PC"
constexpr int HostFromNode = 288;            // "Host IP Address from Node"
} // namespace Str

} // namespace tarnlink

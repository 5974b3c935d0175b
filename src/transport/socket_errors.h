// Labels of the socket failure reports: each names the socket and the operation and ends
// in a comma; the error's short name follows it without a blank. The reporting itself is
// CTarnlinkDlg::ReportSocketError and ReportSocketErrorText.
#pragma once

namespace tarnlink::SocketLabel {

constexpr const char *FindCreate = "LANMyBro::Create,";
constexpr const char *FindSetOpt = "LANMyBro::SetOpt,";
constexpr const char *FindSendTo = "LANMyBro::SendTo,";
constexpr const char *StatusSetOpt = "LANMySocket::SetOpt,";
constexpr const char *StatusConnect = "LANMySocket::Connect,";
constexpr const char *TempCreate = "tempSock::Create,";
constexpr const char *TempSetOpt = "tempSock::SetOpt,";
constexpr const char *FlashSetOpt = "m_FlashSocket::SetOpt,";
constexpr const char *FlashConnect = "m_FlashSocket::Connect,";
constexpr const char *ProductionCreate = "ProductionTestSock::Create,";
constexpr const char *ProductionSetOpt = "ProductionTestSock::SetOpt,";
constexpr const char *ProductionConnect = "ProductionTestSock::Connect,";
constexpr const char *Startup = "OnStartup,";

} // namespace tarnlink::SocketLabel

// The events of a run as the session log writes them: the start and end of a run, every
// request to a node, every message box, every upgrade and every production run. The
// dialog and the command line call these; what goes into a line is decided here only.
#pragma once

#include "app/settings.h"
#include "discovery/wire/node_record.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnlink {

// "settings /home/u/.config/tarnlink/Tarnlink.ini: SocketViewFlag=1 ...": every key in use.
std::string SettingsInUse(const Settings &settings);

// "start: tarnlink 1.12 (tarnlink encrypt), log level info, settings ...".
void LogRunStart(const std::string &what, const Settings &settings);
// "end: tarnlink encrypt, exit code 0".
void LogRunEnd(const std::string &what, int code);

// A message box's text: a node's reply that tells of success at the info level, anything
// else (a failure, a refusal, a notice the user had to read) at the error level.
void LogMessageBox(const QString &text);

// One request to a node and its outcome: MAC (when known), address, what was asked, the
// reply text (or that none came) and the milliseconds it took. At the debug level also
// the request's header, never its body.
void LogNodeCommand(const std::optional<MacAddress> &mac, const QString &address, const std::uint8_t *request,
                    int length, const QString &reply, std::uint32_t milliseconds);

// An upgrade as it starts (the file, its SHA-256 and size, the node) and as it ends (the
// lines sent, the connection retries, the summary; at the error level when it failed).
void LogUpgradeStart(const std::string &file, const MacAddress &mac, const Ipv4Address &address, bool boot);
void LogUpgradeEnd(const MacAddress &mac, std::uint32_t linesSent, std::uint32_t retries, bool done,
                   const QString &summary);

// A production test's verdict, and the end of a production run with every verdict it got.
void LogProductionVerdict(const std::string &mac, const std::string &test, const std::string &verdict);
void LogProductionRun(const std::string &mac, const std::string &ip, std::uint32_t hardwareCode, int testSet,
                      const std::string &partNumber, const std::string &ending, const std::string &verdicts);

} // namespace tarnlink

// The session log, $XDG_STATE_HOME/tarnlink/tarnlink.log (default ~/.local/state/tarnlink):
// what each run of the window and of a command did, for the service engineer and the
// support desk. Made like the neighbour journal (directory 0700, file 0600, never through
// a symbolic link, locked while a line goes in, each line flushed to the disk). At 1 MiB
// the log is renamed tarnlink.log.1 (the older ones move up to .4, the oldest goes), so
// five files are kept.
//
// Never a key, a password or a frame body goes in: a key only as its check value.
#pragma once

#include "fieldlog/wire/session_log_text.h"

#include <string>
#include <vector>

namespace tarnlink {

constexpr std::uint64_t SessionLogRotateBytes = 1 << 20;
constexpr int SessionLogFilesKept = 5;

// The log in the state directory; empty when there is none.
std::string SessionLogPath();
// The log and its older files, newest first, those that exist.
std::vector<std::string> SessionLogFiles();

namespace SessionLog {

// The level and whether each line also goes to standard error (the command line's
// --verbose). Until it is set, the level is info.
void Configure(LogLevel level, bool toStderr);
LogLevel Level();
bool Wants(LogLevel level);
// Appends one line when the level wants it. A log that cannot be written is told once on
// standard error; the run goes on.
void Write(LogLevel level, const std::string &text);
inline void Error(const std::string &text) { Write(LogLevel::Error, text); }
inline void Info(const std::string &text) { Write(LogLevel::Info, text); }
inline void Debug(const std::string &text) { Write(LogLevel::Debug, text); }

// The level from the command line (when given) or the settings key LogLevel; `problem`
// says why a given value was not taken.
LogLevel ChooseLevel(const std::string &option, const std::string &setting, std::string &problem);

} // namespace SessionLog

} // namespace tarnlink

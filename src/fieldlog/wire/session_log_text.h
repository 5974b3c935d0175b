// What the session log writes, line by line: the levels, the form of a line and the names
// of the node commands. Pure: the file, its place and its rotation are in
// fieldlog/session_log.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnlink {

// How much the log holds: errors only; also every start, end, command, upgrade and
// production run; also the headers of the frames sent.
enum class LogLevel { Error = 0, Info = 1, Debug = 2 };

// "error", "info" or "debug" (case does not matter); nothing for anything else.
std::optional<LogLevel> ParseLogLevel(std::string_view text);
const char *LogLevelName(LogLevel level);

// One line of the log, line end included:
//   2026-12-13T16:20:00.123Z [4711] info: TEXT
// Control characters in the text (a line end from a node's reply, an escape) become
// blanks, so that one event is always one line and nothing in the text can forge another.
std::string SessionLogLine(std::string_view utcTime, int pid, LogLevel level, std::string_view text);

// What a request to a node asks for, by its command word: "configure", "warmstart",
// "set key" and so on; "command N" for one without a name.
std::string NodeCommandName(std::uint32_t command);

// The 28-byte header of a frame as hexadecimal digits (the debug level's detail). Only the
// header: the body of a frame may carry key material.
std::string FrameHeaderHex(const std::uint8_t *bytes, std::size_t count);

} // namespace tarnlink

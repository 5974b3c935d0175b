#include "fieldlog/wire/session_log_text.h"

#include "transport/wire/message_header.h"

#include <algorithm>

namespace tarnlink {

std::optional<LogLevel> ParseLogLevel(std::string_view text)
{
    std::string lower;
    for (char c : text)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "error")
        return LogLevel::Error;
    if (lower == "info")
        return LogLevel::Info;
    if (lower == "debug")
        return LogLevel::Debug;
    return std::nullopt;
}

const char *LogLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    }
    return "info";
}

std::string SessionLogLine(std::string_view utcTime, int pid, LogLevel level, std::string_view text)
{
    std::string line;
    line.reserve(utcTime.size() + text.size() + 24);
    line += utcTime;
    line += " [";
    line += std::to_string(pid);
    line += "] ";
    line += LogLevelName(level);
    line += ": ";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        line += (u < 0x20 || u == 0x7F) ? ' ' : c;
    }
    line += '\n';
    return line;
}

std::string NodeCommandName(std::uint32_t command)
{
    switch (command) {
    case CmdIdentify: return "status";
    case CmdIpConfig: return "configure";
    case CmdProdConfig: return "production configuration";
    case CmdWarmstart: return "warmstart";
    case CmdColdstart: return "coldstart";
    case CmdResetIp: return "reset IP configuration";
    case CmdFlashBank: return "switch flash bank";
    case CmdEngineeringView: return "engineering view";
    case CmdEngineeringMemory: return "memory test";
    case CmdEncryptionSet: return "set key";
    case CmdEncryptionAlt: return "remove key";
    default: return "command " + std::to_string(command);
    }
}

std::string FrameHeaderHex(const std::uint8_t *bytes, std::size_t count)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    const std::size_t n = bytes ? std::min(count, HeaderLength) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && i % 4 == 0)
            hex += ' ';
        hex += Digits[bytes[i] >> 4];
        hex += Digits[bytes[i] & 0x0F];
    }
    return hex;
}

} // namespace tarnlink

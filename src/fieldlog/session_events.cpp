#include "fieldlog/session_events.h"

#include "control/wire/reply_codes.h"
#include "discovery/wire/node_details.h"
#include "fieldlog/session_log.h"
#include "platform/profile.h"
#include "transport/wire/message_header.h"

#include <initializer_list>

#ifndef TARNLINK_VERSION
#define TARNLINK_VERSION "unknown"
#endif

namespace tarnlink {

namespace {

std::string Utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// The replies with which a node says it did what was asked: configuration and production
// configuration accepted, warm and cold start and IP reset scheduled, encryption effected,
// flash bank alternated.
bool IsSuccessReply(const QString &text)
{
    for (int id : {112, 135, 247, 248, 249, 254, 286})
        if (const char *reply = ReplyStringById(id); reply && text == QLatin1String(reply))
            return true;
    return false;
}

} // namespace

std::string SettingsInUse(const Settings &s)
{
    std::string text = "settings " + ProfilePath(SettingsFileName) + ":";
    auto add = [&](const char *key, const std::string &value) {
        text += ' ';
        text += key;
        text += '=';
        text += value.empty() ? std::string("(empty)") : value;
    };
    auto number = [&](const char *key, std::uint32_t value) { add(key, std::to_string(value)); };
    number("SocketViewFlag", s.SocketViewFlag);
    number("DashDecodeFormat", s.DashDecodeFormat);
    number("DistributorCode1KVC", s.DistributorCode1KVC);
    number("DistributorCodeKVUPlus", s.DistributorCodeKVUPlus);
    number("DistributorCodeDefault", s.DistributorCodeDefault);
    number("DistributorCodeZIVAV", s.DistributorCodeZIVAV);
    number("DefaultHardwareCode", s.DefaultHardwareCode);
    number("AllowPersistenceOfTheDisplayedPassword", s.AllowPersistenceOfTheDisplayedPassword);
    number("ShowAllIdentifyBroadcast", s.ShowAllIdentifyBroadcast);
    add("NewNICIPAddress", s.NewNICIPAddress);
    number("MessageTimeoutCountsMAX", s.MessageTimeoutCountsMAX);
    number("UseCompositeFiles", s.UseCompositeFiles);
    number("ShowAppVersionAnyways", s.ShowAppVersionAnyways);
    add("DiscoveryInterfaces", s.DiscoveryInterfaces);
    number("ProductionTickPeriod", s.ProductionTickPeriod);
    add("MacPrefix", s.MacPrefix);
    add("ProductionRecordDirectory", s.ProductionRecordDirectory);
    add("LogLevel", LogLevelName(SessionLog::Level()));
    return text;
}

void LogRunStart(const std::string &what, const Settings &settings)
{
    SessionLog::Info(std::string("start: tarnlink ") + TARNLINK_VERSION + " (" + what + "), log level " +
                     LogLevelName(SessionLog::Level()) + ", " + SettingsInUse(settings));
}

void LogRunEnd(const std::string &what, int code)
{
    SessionLog::Info("end: " + what + ", exit code " + std::to_string(code));
}

void LogMessageBox(const QString &text)
{
    const std::string line = "message: " + Utf8(text);
    if (IsSuccessReply(text))
        SessionLog::Info(line);
    else
        SessionLog::Error(line);
}

void LogNodeCommand(const std::optional<MacAddress> &mac, const QString &address, const std::uint8_t *request,
                    int length, const QString &reply, std::uint32_t milliseconds)
{
    const std::uint32_t command =
        request && length >= static_cast<int>(HeaderLength) ? LoadBE32(request + CommandOffset) : 0;
    std::string line = "command: " + NodeCommandName(command) + " to " + (mac ? MacText(*mac) : std::string("(no MAC)")) +
                       " at " + Utf8(address) + ": " +
                       (reply.isEmpty() ? std::string("no reply") : "\"" + Utf8(reply) + "\"") + ", " +
                       std::to_string(milliseconds) + " ms";
    const bool failed = reply.isEmpty() || reply == QLatin1String("Error") || !IsSuccessReply(reply);
    SessionLog::Write(failed ? LogLevel::Error : LogLevel::Info, line);
    if (SessionLog::Wants(LogLevel::Debug) && request && length > 0)
        SessionLog::Debug("command header: " + FrameHeaderHex(request, static_cast<std::size_t>(length)));
}

} // namespace tarnlink

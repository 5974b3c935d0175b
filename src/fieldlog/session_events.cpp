/*
 * Turns the events of a run into one-line texts and hands them to SessionLog at a chosen level.
 * Most functions only assemble fields. The level rests on IsSuccessReply, which compares a reply
 * with a fixed set of reply strings looked up by id, so a node reply counts as success only when
 * it matches one exactly. Empty values are written as "(empty)", "(none)" or "no reply", so their
 * absence stays visible in the line.
 */
#include "fieldlog/session_events.h"

#include "control/wire/reply_codes.h"
#include "discovery/wire/node_details.h"
#include "fieldlog/session_log.h"
#include "platform/host_lookup.h"
#include "platform/profile.h"
#include "transport/wire/message_header.h"

#include <QCryptographicHash>
#include <QFile>

#include <initializer_list>

#ifndef TARNLINK_VERSION
// A build without a defined version writes "unknown" in the start line.
#define TARNLINK_VERSION "unknown"
#endif

namespace tarnlink {

namespace {

// Converts Qt text to a UTF-8 std::string for the log lines.
std::string Utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// The replies with which a node says it did what was asked: configuration and production
// configuration accepted, warm and cold start and IP reset scheduled, encryption effected,
// flash bank alternated.
bool IsSuccessReply(const QString &text)
{
    // Each id is looked up with ReplyStringById. An id with no string (null) is skipped, and the
    // match must be of the whole text.
    for (int id : {112, 135, 247, 248, 249, 254, 286})
        if (const char *reply = ReplyStringById(id); reply && text == QLatin1String(reply))
            return true;
    return false;
}

} // namespace

std::string SettingsInUse(const Settings &s)
{
    std::string text = "settings " + ProfilePath(SettingsFileName) + ":";
    // Appends " key=value" to the line; an empty value is written as "(empty)".
    auto add = [&](const char *key, const std::string &value) {
        text += ' ';
        text += key;
        text += '=';
        text += value.empty() ? std::string("(empty)") : value;
    };
    // Numbers are written in decimal.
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
    // Shows the level SessionLog uses at this moment, not a value read from the settings.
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
    // Success replies go at info level and every other text at error level, so an error-only log
    // still keeps each failure and notice.
    if (IsSuccessReply(text))
        SessionLog::Info(line);
    else
        SessionLog::Error(line);
}

void LogNodeCommand(const std::optional<MacAddress> &mac, const QString &address, const std::uint8_t *request,
                    int length, const QString &reply, std::uint32_t milliseconds)
{
    // The command number is read big-endian at CommandOffset only when the request holds a whole
    // header. A null or shorter request is logged as command 0, under whatever name
    // NodeCommandName gives it.
    const std::uint32_t command =
        request && length >= static_cast<int>(HeaderLength) ? LoadBE32(request + CommandOffset) : 0;
    std::string line = "command: " + NodeCommandName(command) + " to " + (mac ? MacText(*mac) : std::string("(no MAC)")) +
                       " at " + Utf8(address) + ": " +
                       (reply.isEmpty() ? std::string("no reply") : "\"" + Utf8(reply) + "\"") + ", " +
                       std::to_string(milliseconds) + " ms";
    // Empty replies and "Error" fail, as does any reply that is not one of the success strings.
    const bool failed = reply.isEmpty() || reply == QLatin1String("Error") || !IsSuccessReply(reply);
    SessionLog::Write(failed ? LogLevel::Error : LogLevel::Info, line);
    // The hex text is built only when debug is wanted, and FrameHeaderHex is given the full
    // request length.
    if (SessionLog::Wants(LogLevel::Debug) && request && length > 0)
        SessionLog::Debug("command header: " + FrameHeaderHex(request, static_cast<std::size_t>(length)));
}

void LogUpgradeStart(const std::string &file, const MacAddress &mac, const Ipv4Address &address, bool boot)
{
    // The digest is of the file as it is now; the upgrade has read the same bytes a moment
    // ago and refuses a file that changed since it was examined.
    QFile in(QString::fromLocal8Bit(file.c_str()));
    // addData reads the file through to its end. If opening or reading fails, the line says
    // "unreadable" with size -1.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    std::string digest = "unreadable";
    qint64 size = -1;
    if (in.open(QIODevice::ReadOnly) && sha.addData(&in)) {
        digest = sha.result().toHex().toStdString();
        // The size is taken from the open file after it has been hashed.
        size = in.size();
    }
    SessionLog::Info("upgrade start: " + std::string(boot ? "boot program" : "application") + " of " + MacText(mac) +
                     " at " + DottedAddress(address) + " from " + file + " (SHA-256 " + digest + ", " +
                     std::to_string(size) + " bytes)");
}

void LogUpgradeEnd(const MacAddress &mac, std::uint32_t linesSent, std::uint32_t retries, bool done,
                   const QString &summary)
{
    // A finished upgrade logs at info, a failed one at error.
    SessionLog::Write(done ? LogLevel::Info : LogLevel::Error,
                      "upgrade end: " + MacText(mac) + ", " + std::to_string(linesSent) + " lines sent, " +
                          std::to_string(retries) + " connection retries, " + (done ? "done" : "failed") + ": " +
                          Utf8(summary));
}

void LogProductionVerdict(const std::string &mac, const std::string &test, const std::string &verdict)
{
    SessionLog::Info("production test of " + mac + ": " + test + ": " + verdict);
}

void LogProductionRun(const std::string &mac, const std::string &ip, std::uint32_t hardwareCode, int testSet,
                      const std::string &partNumber, const std::string &ending, const std::string &verdicts)
{
    // An empty part number or verdict text is written as "(none)".
    SessionLog::Info("production run: unit " + mac + " at " + ip + ", hardware code " + std::to_string(hardwareCode) +
                     ", test set " + std::to_string(testSet) + ", part number " +
                     (partNumber.empty() ? std::string("(none)") : partNumber) + ", ended " + ending +
                     ", verdicts " + (verdicts.empty() ? std::string("(none)") : verdicts));
}

} // namespace tarnlink

/*
 * Finds the program's fixed texts by number, trying a test override first, then the built-in
 * table, then the reply-code and production tables, and giving an empty text when none of them
 * holds the number. FormatString runs the text it finds through printf-style formatting, and the
 * override map persists for the whole process until it is cleared.
 */
#include "app/strings.h"

#include "control/wire/reply_codes.h"
#include "production/wire/production_tables.h"

#include <cstdarg>
#include <cstdio>
#include <map>

namespace tarnlink {
namespace {

// A function-local static, so the table is built on the first lookup and shared by every later
// one.
const std::map<int, const char *> &Table()
{
    static const std::map<int, const char *> table{
        {101, "&About Tarnlink..."},
        {102, "Please enter a remote connection value between 120 and 65535 seconds"},
        {103, "Windows sockets initialization failed."},
        {104, "A network message with an incorrect number of bytes has been returned by the node during the flash upgrade process"},
        {105, "An incorrect start marker was received from the node during the flash upgrade process"},
        {106, "An incorrect checksum has been returned from the node during the flash upgrade process"},
        {107, "Please enter a correct IP Address for the Node"},
        {108, "The flash upgrade process has failed as the node has timed out."},
        {111, "The node has failed to respond during configuration."},
        {129, "Incorrect gateway address"},
        {130, "Incorrect IP Mask specification."},
        {131, "Network name is too long"},
        {133, "Located Nodes (%u)"},
        {134, "Incorrect host address"},
        {132, " , Hardware code = %u"},
        {213, "The node has failed to respond to a command."},
        {214, "The node has failed to respond to an upgrade command."},
        {219, "The flash upgrade has been done."},
        {233, "%s %s - %s"},
        {234, "%s %s - %s"},
        {235, "Not present."},
        {236, "Not present."},
        {237, "Please select from list below"},
        {238, "Hardware code = %lu , Distributor code = %lu"},
        {244, "The tessarin has no IP address."},
        {250, "The encryption key is not long enough."},
        {251, "Please select the number of encryption bits."},
        {252, "The encryption key is too long."},
        {253, "Encryption will be removed , ensure that the current encryption key is entered below."},
        {256, "OrvRijnDael.dll has not been initialised"},
        {257, "OrvRijnDael.dll has not been loaded"},
        {259, "Single application detected - PSD Bank selected"},
        {283, "Single application detected - External Bank selected"},
        {287, "Host IP Address from PC"},
        {288, "Host IP Address from Node"},
        {289, "Corrupted boot."},
        {290, "Incorrect Secondary Host IP Address"},
        {100000, "Unable to perform this request."},
    };
    return table;
}

std::map<int, QString> &Overrides()
{
    // Keyed by the same numbers as the table; an entry here shadows the table's text until
    // ClearStringOverrides empties the map.
    static std::map<int, QString> overrides;
    return overrides;
}

} // namespace

QString LoadString(int id)
{
    // An override wins even when it is empty, which lets a test blank out any text.
    if (auto it = Overrides().find(id); it != Overrides().end())
        return it->second;
    if (auto it = Table().find(id); it != Table().end())
        return QString::fromUtf8(it->second);
    // The reply-code texts are kept with the reply-code table.
    if (const char *reply = ReplyStringById(id))
        return QString::fromUtf8(reply);
    // So are the texts of the production layouts.
    if (const char *production = ProductionStringById(id))
        return QString::fromUtf8(production);
    // An unknown number gives an empty text, so FormatString with such a number produces an empty
    // string too.
    return {};
}

QString FormatString(int id, ...)
{
    // The text's UTF-8 bytes serve as the format, so the arguments must match its conversions:
    // FormatString(Str::LocatedNodes, 3u) gives "Located Nodes (3)".
    const QByteArray format = LoadString(id).toUtf8();
    char text[1024];
    va_list args;
    va_start(args, id);
    // Output beyond 1023 bytes is cut off; vsnprintf always ends the buffer with a terminating
    // zero.
    std::vsnprintf(text, sizeof text, format.constData(), args);
    va_end(args);
    return QString::fromUtf8(text);
}

void OverrideString(int id, const QString &text)
{
    // Replaces any earlier override for the same number.
    Overrides()[id] = text;
}

void ClearStringOverrides()
{
    Overrides().clear();
}

} // namespace tarnlink

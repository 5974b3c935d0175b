/*
 * Builds a NodeInfo from a discovered node's record and renders it in four shapes: a JSON object,
 * an indented block of labelled lines, a table sorted by address, and CSV. Fields is the one list
 * of details shared by the text block, the CSV header and the CSV rows, so their order and names
 * always match. InterfaceTowards asks the local routing table which interface reaches a node's
 * address, and DescribeNode stores that in the report.
 */
#include "cli/cli_nodes.h"

#include "discovery/wire/node_details.h"
#include "platform/host_lookup.h"
#include "transport/wire/printable_text.h"

#include <QJsonArray>

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnlink::cli {

namespace {

QString Dotted(const Ipv4Address &address)
{
    return QString::fromStdString(DottedAddress(address));
}

QString Latin1(const std::string &text)
{
    return QString::fromLatin1(text.c_str());
}

// Maps the index returned by KeySizeListIndex to a key size in bits; index 0 gives 0, which Fields
// prints as "None".
constexpr int KeySizeBits[] = {0, 128, 192, 256};

// One detail of a node: its name in text and CSV output, its JSON key, and its value as
// text.
struct Field {
    const char *label;
    const char *csv;
    QString value;
};

// The order here is the order of the text lines, the CSV columns and the CSV header.
// unitTexts.value(i) returns an empty string when the list is shorter, so a default NodeInfo, as
// CsvHeader passes, is fine.
std::vector<Field> Fields(const NodeInfo &n)
{
    return {
        {"ip", "ip", n.ip},
        {"mac", "mac", n.mac},
        {"interface", "interface", n.interfaceName},
        {"hardware code", "hardware_code", QString::number(n.hardwareCode)},
        {"distributor code", "distributor_code", QString::number(n.distributorCode)},
        {"unit text 1", "unit_text_1", n.unitTexts.value(0)},
        {"unit text 2", "unit_text_2", n.unitTexts.value(1)},
        {"unit text 3", "unit_text_3", n.unitTexts.value(2)},
        {"network name", "network_name", n.networkName},
        {"subnet mask", "subnet_mask", n.mask},
        {"gateway", "gateway", n.gateway},
        {"primary host", "primary_host", n.primaryHost},
        {"secondary host", "secondary_host", n.secondaryHost},
        {"port", "port", QString::number(n.port)},
        {"dhcp", "dhcp", n.dhcp ? QStringLiteral("on") : QStringLiteral("off")},
        {"remote connection", "remote_connection", QString::number(n.remoteConnection)},
        {"boot version", "boot_version", n.bootVersion},
        {"application version", "application_version", n.applicationVersion},
        {"key size", "key_size", n.keySize ? QString::number(n.keySize) : QStringLiteral("None")},
        {"running", "running", n.runningMode},
    };
}

QString CsvField(const QString &value)
{
    return QString::fromStdString(CsvCell(value.toStdString()));
}

} // namespace

// Fills every field of NodeInfo from the record; showAppVersionAnyway is passed straight to
// ApplicationVersionLine.
NodeInfo DescribeNode(const NodeRecord &record, bool showAppVersionAnyway)
{
    NodeInfo n;
    n.listLine = Latin1(LocatedListLine(record));
    n.ip = Dotted(record.Ip());
    // MacText separates bytes with '-'; the report uses ':' in every output.
    n.mac = Latin1(MacText(record)).replace(QLatin1Char('-'), QLatin1Char(':'));
    n.interfaceName = InterfaceTowards(record.Ip());
    n.hardwareCode = record.HardwareCode();
    n.distributorCode = record.DistributorCode();
    n.unitTexts = {Latin1(PrintableLatin1(record.UnitText(TextLine::First))),
                   Latin1(PrintableLatin1(record.UnitText(TextLine::Second))),
                   Latin1(PrintableLatin1(record.UnitText(TextLine::Third)))};
    n.networkName = Latin1(PrintableLatin1(record.NetworkName()));
    n.mask = Dotted(record.Mask());
    n.gateway = Dotted(record.Gateway());
    n.primaryHost = Dotted(record.PrimaryHost());
    // With no secondary host the field stays empty, which NodeJson writes as null.
    if (const auto secondary = record.SecondaryHost())
        n.secondaryHost = Dotted(*secondary);
    n.port = record.Port();
    // As the dialog reads them: an untagged word counts as 0.
    n.dhcp = (record.OptionFlags().value_or(0) & OptionFlagDhcp) != 0;
    n.remoteConnection = record.RemoteConnectionValue().value_or(0);
    n.bootVersion = Latin1(BootVersionLine(record).line);
    n.applicationVersion = Latin1(ApplicationVersionLine(record, showAppVersionAnyway));
    n.keySize = KeySizeBits[KeySizeListIndex(record.KeySizeCode())];
    // Any nonzero running-mode word counts as the application running; only 0 means boot.
    n.runningMode = record.RunningModeWord() != 0 ? QStringLiteral("application") : QStringLiteral("boot");
    return n;
}

QString InterfaceTowards(const Ipv4Address &address)
{
    if (address == Ipv4Address{0, 0, 0, 0})
        return {};
    // Connecting a datagram socket only asks the routing table for the source address;
    // nothing goes out on the network.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(49107);
    std::memcpy(&to.sin_addr, address.data(), 4);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool routed = ::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0;
    ::close(fd);
    if (!routed)
        return {};
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString name;
    for (const ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        // Both sides are in network byte order, so they compare directly. When several interfaces
        // carry the same address, the first in the list wins.
        if (in->sin_addr.s_addr == local.sin_addr.s_addr) {
            name = QString::fromLocal8Bit(a->ifa_name);
            break;
        }
    }
    ::freeifaddrs(list);
    return name;
}

// Unsigned codes and numbers are cast to qint64 so that values above the int range stay positive
// in JSON.
QJsonObject NodeJson(const NodeInfo &n)
{
    QJsonObject o;
    o.insert(QStringLiteral("ip"), n.ip);
    o.insert(QStringLiteral("mac"), n.mac);
    o.insert(QStringLiteral("interface"), n.interfaceName);
    o.insert(QStringLiteral("hardwareCode"), static_cast<qint64>(n.hardwareCode));
    o.insert(QStringLiteral("distributorCode"), static_cast<qint64>(n.distributorCode));
    o.insert(QStringLiteral("unitTexts"), QJsonArray::fromStringList(n.unitTexts));
    o.insert(QStringLiteral("networkName"), n.networkName);
    o.insert(QStringLiteral("subnetMask"), n.mask);
    o.insert(QStringLiteral("gateway"), n.gateway);
    o.insert(QStringLiteral("primaryHost"), n.primaryHost);
    o.insert(QStringLiteral("secondaryHost"), n.secondaryHost.isEmpty() ? QJsonValue() : QJsonValue(n.secondaryHost));
    o.insert(QStringLiteral("port"), static_cast<qint64>(n.port));
    o.insert(QStringLiteral("dhcp"), n.dhcp);
    o.insert(QStringLiteral("remoteConnection"), static_cast<qint64>(n.remoteConnection));
    o.insert(QStringLiteral("bootVersion"), n.bootVersion);
    o.insert(QStringLiteral("applicationVersion"), n.applicationVersion);
    o.insert(QStringLiteral("keySize"), n.keySize);
    o.insert(QStringLiteral("running"), n.runningMode);
    o.insert(QStringLiteral("listLine"), n.listLine);
    return o;
}

QString NodeText(const NodeInfo &n)
{
    QString text = n.listLine + QLatin1Char('\n');
    for (const Field &f : Fields(n))
        text += QStringLiteral("  %1 %2\n").arg(QString::fromLatin1(f.label) + QLatin1Char(':'), -21).arg(f.value);
    return text;
}

// Takes the nodes by value, so sorting leaves the caller's list in its original order.
QString NodeTable(std::vector<NodeInfo> nodes)
{
    auto addressKey = [](const NodeInfo &n) {
        quint32 key = 0;
        for (const QString &part : n.ip.split(QLatin1Char('.')))
            key = key * 256 + part.toUInt();
        return key;
    };
    std::sort(nodes.begin(), nodes.end(), [&](const NodeInfo &a, const NodeInfo &b) {
        // Nodes with the same address, such as two units answering from one IP, are ordered by MAC
        // text.
        return std::pair(addressKey(a), a.mac) < std::pair(addressKey(b), b.mac);
    });
    std::vector<QStringList> rows{{QStringLiteral("ADDRESS"), QStringLiteral("MAC"), QStringLiteral("HC"),
                                   QStringLiteral("UNIT"), QStringLiteral("APPLICATION"), QStringLiteral("BOOT"),
                                   QStringLiteral("INTERFACE")}};
    for (const NodeInfo &n : nodes) {
        // Unit texts are trimmed and blank ones are dropped, so the UNIT cell holds only texts
        // that are present, joined by single spaces.
        QStringList units;
        for (const QString &u : n.unitTexts)
            if (!u.trimmed().isEmpty())
                units << u.trimmed();
        // The marks the window puts after a node's list line come after its row.
        QString interfaceAndMarks = n.interfaceName;
        // Only these two marks are copied from the list line; any other text there is left out of
        // the table.
        for (const QString &mark : {QStringLiteral("(MAC answered from two addresses)"),
                                    QStringLiteral("(address in use twice)")})
            if (n.listLine.contains(mark))
                interfaceAndMarks += QStringLiteral("  ") + mark;
        rows.push_back({n.ip, n.mac, QString::number(n.hardwareCode), units.join(QLatin1Char(' ')),
                        n.applicationVersion.trimmed(), n.bootVersion.trimmed(), interfaceAndMarks});
    }
    // Each column is as wide as its widest cell, header included.
    std::vector<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[static_cast<std::size_t>(c)] = std::max(widths[static_cast<std::size_t>(c)], row[c].size());
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c)
            line += c + 1 < row.size() ? row[c].leftJustified(widths[static_cast<std::size_t>(c)] + 2) : row[c];
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

// A default NodeInfo is used only to reach the csv names, so the header has exactly as many
// columns as each CsvRow.
QString CsvHeader()
{
    QStringList names;
    for (const Field &f : Fields(NodeInfo{}))
        names << QString::fromLatin1(f.csv);
    return names.join(QLatin1Char(','));
}

// Each value goes through CsvCell after conversion to UTF-8 text, one cell per entry of Fields, in
// the same order as CsvHeader.
QString CsvRow(const NodeInfo &n)
{
    QStringList values;
    for (const Field &f : Fields(n))
        values << CsvField(f.value);
    return values.join(QLatin1Char(','));
}

} // namespace tarnlink::cli

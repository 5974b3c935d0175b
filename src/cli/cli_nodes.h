// A node as the command line prints it: the details the dialog shows of a node record, as
// text, CSV or JSON.
#pragma once

#include "discovery/wire/node_record.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace tarnlink::cli {

struct NodeInfo {
    QString listLine; // the located-nodes list line
    QString ip;
    QString mac;
    QString interfaceName;
    unsigned hardwareCode = 0;
    unsigned distributorCode = 0;
    QStringList unitTexts;
    QString networkName;
    QString mask;
    QString gateway;
    QString primaryHost;
    QString secondaryHost; // empty when the node reports none
    unsigned port = 0;
    bool dhcp = false;
    unsigned remoteConnection = 0;
    QString bootVersion;
    QString applicationVersion;
    int keySize = 0; // 0, 128, 192, 256
    QString runningMode; // "application" or "boot"
};

// The details of a record as the dialog derives them; `showAppVersionAnyway` is the
// setting of that name.
NodeInfo DescribeNode(const NodeRecord &record, bool showAppVersionAnyway);

// The PC's network interface through which the address is reached ("" when none). Asks
// the routing table only: nothing is sent.
QString InterfaceTowards(const Ipv4Address &address);

QJsonObject NodeJson(const NodeInfo &node);
// Text: the list line, then one "name: value" line per detail.
QString NodeText(const NodeInfo &node);
// The nodes as an aligned table, a row each, sorted by address (nodes without an address
// first, by MAC): address, MAC, hardware code, unit texts, application and boot version,
// interface.
QString NodeTable(std::vector<NodeInfo> nodes);
QString CsvHeader();
QString CsvRow(const NodeInfo &node);

} // namespace tarnlink::cli

// What the dialog shows of a node: the located-list line, the version lines, the key-size
// entry, the MAC texts and the product and memory-map classes of a hardware code.
#pragma once

#include "discovery/wire/node_record.h"

#include <cstdint>
#include <string>

namespace tarnlink {

// "IP=%03u.%03u.%03u.%03u,  MAC=%02x-...,  HC=%u, %s %s, %s,  HOST=%3u.%3u.%3u.%3u"
std::string LocatedListLine(const NodeRecord &record);

// "%02x-%02x-%02x-%02x-%02x-%02x": the form the ARP tool is given.
std::string MacText(const NodeRecord &record);
std::string MacText(const MacAddress &mac);
// "%02X - %02X - %02X - %02X - %02X - %02X": the MAC Address edit.
std::string MacDisplayText(const NodeRecord &record);

struct BootVersion {
    std::string line;
    int nodeBootState;     // 1 no boot program, 2 a boot program (valid or not)
    bool bootUpgradeAllowed;
    bool resetTargetToApplication;
};
BootVersion BootVersionLine(const NodeRecord &record);
std::string ApplicationVersionLine(const NodeRecord &record, bool showAnyway);

// Index of the key-size list entry for the record's key-size code: 0 "None", 1 "128",
// 2 "192", 3 "256".
int KeySizeListIndex(std::uint32_t keySizeCode);

// Product class and memory-map class of a hardware code. A code no rule matches gives
// product class -1 and leaves the memory-map class as it was.
void ClassifyHardwareCode(std::uint32_t code, int &productClass, int &memoryMapClass);

} // namespace tarnlink

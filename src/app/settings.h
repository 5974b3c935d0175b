// The settings of "Tarnlink.ini", section "system": read once at start, kept in the
// dialog's state, never reread. Only the upgrade directory ("Path") is ever written.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarnlink {

constexpr const char *SettingsFileName = "Tarnlink.ini";
constexpr const char *SettingsSection = "system";
constexpr std::size_t NewNicIpBufferSize = 20; // at most 19 characters
constexpr std::size_t PathBufferSize = 260;    // at most 259 characters
constexpr std::size_t InterfaceListBufferSize = 1024;

struct Settings {
    std::uint32_t SocketViewFlag = 1;
    std::uint32_t DashDecodeFormat = 1;
    std::uint32_t DistributorCode1KVC = 1;
    std::uint32_t DistributorCodeKVUPlus = 0;
    std::uint32_t DistributorCodeDefault = 0;
    std::uint32_t DistributorCodeZIVAV = 0;
    std::uint32_t DefaultHardwareCode = 0;
    std::uint32_t AllowPersistenceOfTheDisplayedPassword = 0;
    std::uint32_t ShowAllIdentifyBroadcast = 0;
    std::string NewNICIPAddress;
    std::uint32_t MessageTimeoutCountsMAX = 250;
    std::uint32_t UseCompositeFiles = 0;
    std::uint32_t ShowAppVersionAnyways = 0;
    // Interfaces the identify broadcast goes out on, comma-separated; empty for every one.
    std::string DiscoveryInterfaces;
    // The production layouts (keys of this program, beyond the original's).
    std::uint32_t ProductionTickPeriod = 100;   // milliseconds of a production tick
    std::string MacPrefix;                      // first three bytes of a configured MAC address
    std::string ProductionRecordDirectory;      // where the production record is written
    std::string LogLevel;                       // the session log's level: error, info, debug
    // The production database: empty for the SQLite file beside the production record.
    std::string ProductionDatabase;
    std::string StationName; // this station's name in the database; empty for the host name
    std::string MacPool;     // the MAC address ranges a production line hands out
};

// Reads every key except Path, in the order the program always has.
Settings LoadSettings();

// The four address bytes of a NewNICIPAddress value: each part is an unsigned decimal
// number (leading blanks skipped) of which the low 8 bits count, the next part starting
// after the next dot. A part that does not start with a number reads as 0 and missing
// parts as 0, so any text gives an address. Nothing when the value is empty.
bool ParseNewNicAddress(const std::string &value, std::array<std::uint8_t, 4> &bytes);

// The three bytes of a MacPrefix value: six hexadecimal digits, with or without '-' or ':'
// between the pairs. False for anything else.
bool ParseMacPrefix(const std::string &value, std::array<std::uint8_t, 3> &bytes);

std::string ReadUpgradePath();
bool WriteUpgradePath(const std::string &path);

} // namespace tarnlink

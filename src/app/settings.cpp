/*
 * Reads the program's settings from the "system" section of the settings file, one key at a time
 * and each with its own default, and turns the two address settings into bytes. The upgrade
 * directory ("Path") is read and written by its own pair of functions, apart from LoadSettings.
 */
#include "app/settings.h"

#include "platform/profile.h"

namespace tarnlink {

Settings LoadSettings()
{
    // Every integer key goes through this with its default; what a missing or non-numeric value
    // yields is left to the profile call.
    auto readInt = [](const char *key, std::uint32_t def) {
        return GetPrivateProfileInt(SettingsSection, key, def, SettingsFileName);
    };
    Settings s;
    s.SocketViewFlag = readInt("SocketViewFlag", 1);
    s.DashDecodeFormat = readInt("DashDecodeFormat", 1);
    s.DistributorCode1KVC = readInt("DistributorCode1KVC", 1);
    s.DistributorCodeKVUPlus = readInt("DistributorCodeKVUPlus", 0);
    s.DistributorCodeDefault = readInt("DistributorCodeDefault", 0);
    s.DistributorCodeZIVAV = readInt("DistributorCodeZIVAV", 0);
    s.DefaultHardwareCode = readInt("DefaultHardwareCode", 0);
    s.AllowPersistenceOfTheDisplayedPassword = readInt("AllowPersistenceOfTheDisplayedPassword", 0);
    s.ShowAllIdentifyBroadcast = readInt("ShowAllIdentifyBroadcast", 0);
    // Each string read passes a buffer size that caps what comes back, 20 here for at most 19
    // characters, so a longer value arrives cut short.
    s.NewNICIPAddress = GetPrivateProfileString(SettingsSection, "NewNICIPAddress", "",
                                                NewNicIpBufferSize, SettingsFileName);
    s.MessageTimeoutCountsMAX = readInt("MessageTimeoutCountsMAX", 250);
    s.UseCompositeFiles = readInt("UseCompositeFiles", 0);
    s.ShowAppVersionAnyways = readInt("ShowAppVersionAnyways", 0);
    s.ProductionTickPeriod = readInt("ProductionTickPeriod", 100);
    // A period out of range, 0 included, falls back to 100 ms rather than being clamped: 20000
    // becomes 100, not 10000.
    if (s.ProductionTickPeriod < 1 || s.ProductionTickPeriod > 10000)
        s.ProductionTickPeriod = 100;
    s.MacPrefix = GetPrivateProfileString(SettingsSection, "MacPrefix", "", 32, SettingsFileName);
    s.ProductionRecordDirectory =
        GetPrivateProfileString(SettingsSection, "ProductionRecordDirectory", "", PathBufferSize, SettingsFileName);
    s.ProductionDatabase =
        GetPrivateProfileString(SettingsSection, "ProductionDatabase", "", InterfaceListBufferSize, SettingsFileName);
    s.StationName = GetPrivateProfileString(SettingsSection, "StationName", "", 128, SettingsFileName);
    s.MacPool = GetPrivateProfileString(SettingsSection, "MacPool", "", InterfaceListBufferSize, SettingsFileName);
    s.DiscoveryInterfaces = GetPrivateProfileString(SettingsSection, "DiscoveryInterfaces", "", InterfaceListBufferSize,
                                                    SettingsFileName);
    s.LogLevel = GetPrivateProfileString(SettingsSection, "LogLevel", "", 16, SettingsFileName);
    return s;
}

bool ParseMacPrefix(const std::string &value, std::array<std::uint8_t, 3> &bytes)
{
    std::string digits;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hex) {
            digits += c;
        } else if ((c == '-' || c == ':') && digits.size() % 2 == 0 && !digits.empty() && i + 1 < value.size()) {
            continue;
        } else {
            return false;
        }
    }
    // Separators aside, exactly six digits are needed; "001A2B3C" fails even though it is well
    // formed.
    if (digits.size() != 6)
        return false;
    // Each pair becomes one byte, "1A" giving 0x1A = 26; every character here is a hex digit, so
    // the conversion has nothing to reject.
    for (std::size_t i = 0; i < 3; ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return true;
}

bool ParseNewNicAddress(const std::string &value, std::array<std::uint8_t, 4> &bytes)
{
    if (value.empty())
        return false;
    std::size_t pos = 0;
    for (std::size_t part = 0; part < 4; ++part) {
        // A part begins at pos, the character after the previous dot, or the string's end once the
        // dots have run out.
        std::size_t i = pos;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        std::uint32_t number = 0;
        while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
            number = number * 10 + static_cast<std::uint32_t>(value[i] - '0');
            ++i;
        }
        // Only the low eight bits are kept: "300" gives 300 & 0xFF = 44.
        bytes[part] = static_cast<std::uint8_t>(number & 0xFF);
        // The dot is searched for from the part's start, not from where its digits stopped, so
        // trailing text such as "10x.2" still moves on at the dot. With no dot left pos goes to
        // the end, and "192.168" reads as 192, 168, 0, 0.
        const std::size_t dot = value.find('.', pos);
        pos = dot == std::string::npos ? value.size() : dot + 1;
    }
    return true;
}

// Path is the only key read outside LoadSettings and the only one ever written back, by
// WriteUpgradePath below.
std::string ReadUpgradePath()
{
    return GetPrivateProfileString(SettingsSection, "Path", "", PathBufferSize, SettingsFileName);
}

bool WriteUpgradePath(const std::string &path)
{
    return WritePrivateProfileString(SettingsSection, "Path", path, SettingsFileName);
}

} // namespace tarnlink

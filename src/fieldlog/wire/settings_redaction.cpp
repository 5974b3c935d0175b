#include "fieldlog/wire/settings_redaction.h"

#include <array>

namespace tarnlink {

namespace {

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool SettingIsSecret(std::string_view key, std::string_view value)
{
    const std::string name = Lower(Trim(key));
    if (name == "allowpersistenceofthedisplayedpassword")
        return false;
    static constexpr std::array<const char *, 12> Words = {"password", "passwd", "passphrase", "secret", "token",
                                                           "credential", "traffickey", "connection", "conninfo",
                                                           "dsn", "database_url", "databaseurl"};
    for (const char *word : Words)
        if (name.find(Lower(word)) != std::string::npos)
            return true;
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0)
        return true; // a key kept in the settings, whatever it is called
    const std::string v = Lower(value);
    if (v.find("password=") != std::string::npos || v.find("password =") != std::string::npos)
        return true;
    // scheme://user:secret@host
    if (const std::size_t scheme = v.find("://"); scheme != std::string::npos) {
        const std::size_t at = v.find('@', scheme + 3);
        const std::size_t colon = v.find(':', scheme + 3);
        if (at != std::string::npos && colon != std::string::npos && colon < at)
            return true;
    }
    return false;
}

std::string RedactSettingsText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const bool hasEnd = end != std::string_view::npos;
        // A line put out of use with ';' or '#' may still hold a password: it is read as the
        // line it was.
        std::string_view key = Trim(line);
        while (!key.empty() && (key.front() == ';' || key.front() == '#' || key.front() == ' ' || key.front() == '\t'))
            key.remove_prefix(1);
        const std::size_t eq = line.find('=');
        const std::size_t keyEq = key.find('=');
        if (eq != std::string_view::npos && keyEq != std::string_view::npos &&
            SettingIsSecret(key.substr(0, keyEq), line.substr(eq + 1))) {
            out.append(line.substr(0, eq + 1));
            out += RedactedValue;
            if (!line.empty() && line.back() == '\r')
                out += '\r';
        } else {
            out.append(line);
        }
        if (hasEnd)
            out += '\n';
    }
    return out;
}

} // namespace tarnlink

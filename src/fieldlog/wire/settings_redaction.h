// The settings file as the support bundle carries it: every line kept as it is, except the
// values that could give someone a way in (passwords, secrets, tokens, connection strings),
// which are replaced. Pure text in, text out.
#pragma once

#include <string>
#include <string_view>

namespace tarnlink {

constexpr const char *RedactedValue = "(redacted)";

// Whether a key's value is withheld: its name speaks of a password, secret, token,
// credential or key material (a name ending in "key"), or of a database connection (connection strings carry
// passwords), or the value itself holds a password (password=...) or a URL with a user
// and password (scheme://user:secret@host). The flag AllowPersistenceOfTheDisplayedPassword
// is a setting of the window, not a password, and is kept.
bool SettingIsSecret(std::string_view key, std::string_view value);

// The file's text with every secret value replaced by RedactedValue, also in lines put out
// of use with ';' or '#'. Lines that are not "key=value" (sections, blank lines) are kept.
std::string RedactSettingsText(std::string_view text);

} // namespace tarnlink

// Initialisation-file ("profile") access with the semantics installers know from the
// Windows platform: section and key names compared without regard to case, the integer
// reading rules, and writes that create file, section or key as needed while keeping every
// other line of the file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnlink {

// Directory that holds the program's settings: $TARNLINK_CONFIG_DIR, else
// $XDG_CONFIG_HOME/tarnlink, else ~/.config/tarnlink.
std::string ConfigDirectory();

// Full path of a profile file named without a directory ("Tarnlink.ini").
std::string ProfilePath(const std::string &fileName);

// Why a file of the user's (a settings file, a record) must not be used, or "" when it may:
// it is not a regular file, or it belongs to another user (root's files may be shared). A
// file that does not exist yet is fine. Symbolic links are followed: a site may link one
// shared settings file into each user's directory.
std::string ForeignFileProblem(const std::string &path);
// The problem of the settings file in use, for the window and the command line to tell once;
// such a file is neither read nor written.
std::string SettingsFileProblem(const std::string &fileName);

// The value of `key` in `section`, cut to bufferSize - 1 bytes (the caller's buffer size,
// terminator included); `defaultValue` (cut the same way) when the file, section or key is
// absent. Surrounding blanks and one pair of enclosing quotes are removed.
std::string GetPrivateProfileString(const std::string &section, const std::string &key,
                                    const std::string &defaultValue, std::size_t bufferSize,
                                    const std::string &fileName);

// A decimal number at the start of the value; `defaultValue` when the key is absent, 0 when
// the value does not start with a number or is negative.
std::uint32_t GetPrivateProfileInt(const std::string &section, const std::string &key,
                                   std::uint32_t defaultValue, const std::string &fileName);

// Writes key=value into section, creating what is missing. Every other line is kept byte
// for byte. The new file replaces the old one in one rename, so a failed write leaves the
// old file whole and no temporary file behind; the file keeps its permissions, and when
// it is a symbolic link the file it points to is written. Returns false when the file
// could not be written.
bool WritePrivateProfileString(const std::string &section, const std::string &key,
                               const std::string &value, const std::string &fileName);

} // namespace tarnlink

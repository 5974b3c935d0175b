// The process's current directory and the enumeration of file names that match a wildcard
// pattern in it, as the upgrade directory scan uses them.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tarnlink {

// Makes `path` the process's current directory. False (and the current directory as it was)
// when that fails, for instance for an empty path.
bool SetCurrentDirectory(const std::string &path);

// Names of the regular files in the current directory that match `pattern` ('*' and '?'),
// compared without regard to case as the original platform's file system did, so that
// "*.hex" also finds "FIRMWARE.HEX". Sorted by name, so that a directory is always read in
// the same order.
std::vector<std::string> MatchingFiles(const std::string &pattern);

// The platform's folder picker: a modal dialog that lets the user choose an existing
// directory, with `start` preselected. Nothing when the user cancels.
std::optional<std::string> PickFolder(QWidget *parent, const std::string &title, const std::string &start);

} // namespace tarnlink

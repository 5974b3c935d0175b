/*
 * Changes the process's current directory and lists matching regular files in it, sorted. It also
 * wraps the folder dialog. MatchingFiles always reads ".", so it depends on an earlier
 * SetCurrentDirectory.
 */
#include "platform/file_search.h"

#include <QFileDialog>

#include <algorithm>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnlink {

bool SetCurrentDirectory(const std::string &path)
{
    return !path.empty() && ::chdir(path.c_str()) == 0;
}

std::vector<std::string> MatchingFiles(const std::string &pattern)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(".");
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // FNM_PERIOD keeps '*' and '?' from matching a leading dot, so hidden files are found only
        // by a pattern that itself starts with a dot.
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0)
            continue;
        struct stat info {};
        // A link to a file counts as the file; directories and the like are no firmware.
        if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> PickFolder(QWidget *parent, const std::string &title, const std::string &start)
{
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QString::fromLocal8Bit(title.c_str()), QString::fromLocal8Bit(start.c_str()),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks | QFileDialog::ReadOnly);
    // The dialog gives an empty text when it is cancelled, so an empty choice is read as no
    // choice.
    if (chosen.isEmpty())
        return std::nullopt;
    return std::string(chosen.toLocal8Bit().constData());
}

} // namespace tarnlink

// System tests open sockets and may broadcast: they refuse to run in the machine's own
// network namespace. They run only in a named namespace (one that `ip netns add`
// created, as the network lab does), which is what `ip netns identify` checks too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace tarnlink::test {

// Name of the named network namespace this process runs in, or empty.
inline std::string OwnNamedNetNamespace()
{
    struct stat own {};
    if (::stat("/proc/self/ns/net", &own) != 0)
        return {};
    DIR *dir = ::opendir("/var/run/netns");
    if (!dir)
        return {};
    std::string name;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string path = std::string("/var/run/netns/") + entry->d_name;
        struct stat st {};
        if (entry->d_name[0] != '.' && ::stat(path.c_str(), &st) == 0 && st.st_dev == own.st_dev &&
            st.st_ino == own.st_ino) {
            name = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return name;
}

// Ends the program unless it runs inside a named network namespace.
inline void RequireLabNamespace()
{
    if (OwnNamedNetNamespace().empty()) {
        std::fprintf(stderr, "refusing to run: not inside a network lab namespace (run through scripts/in-lab)\n");
        std::exit(2);
    }
}

} // namespace tarnlink::test

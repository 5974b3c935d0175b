// System tests open sockets and may broadcast: they refuse to run in the machine's own
// network namespace. Call RequireLabNamespace() before the first test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace tarnlink::test {

inline std::string NetNamespaceOf(const char *path)
{
    char link[128] = {};
    const ssize_t n = ::readlink(path, link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

// Ends the program unless it runs in a network namespace other than that of process 1.
inline void RequireLabNamespace()
{
    const std::string own = NetNamespaceOf("/proc/self/ns/net");
    const std::string init = NetNamespaceOf("/proc/1/ns/net");
    if (own.empty() || init.empty() || own == init) {
        std::fprintf(stderr, "refusing to run: not inside a network lab namespace (run through scripts/in-lab)\n");
        std::exit(2);
    }
}

} // namespace tarnlink::test

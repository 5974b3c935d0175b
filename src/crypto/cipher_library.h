// Run-time binding to the cipher library. The library is a shared object of its own; the
// program looks for it beside its own executable first, then through the library search
// path, and keeps it loaded for the rest of its life once it has been found complete.
#pragma once

#include "crypto/wire/encryption_request.h"

#include <string>
#include <vector>

namespace tarnlink {

enum class CipherLibraryStatus {
    Loaded,
    Absent,             // no candidate could be loaded (message 257)
    EntryPointMissing,  // loaded, but an entry point is missing; unloaded again (message 256)
};

class CipherLibrary {
public:
    // The file name of the library on this platform.
    static constexpr const char *FileName = "libOrvRijnDael.so";

    // Looks in the default places: the executable's own directory, then the search path.
    CipherLibrary();
    // Looks at the given candidates in order, each a path or a bare name for the search
    // path; for tests, which point it at an absent or incomplete library.
    explicit CipherLibrary(std::vector<std::string> candidates);

    CipherLibrary(const CipherLibrary &) = delete;
    CipherLibrary &operator=(const CipherLibrary &) = delete;

    // Loads the library unless it is loaded already. The first candidate that loads is
    // the one used: when it lacks an entry point the load fails, without trying further
    // candidates, and the next call tries again from the start.
    CipherLibraryStatus Load();

    bool IsLoaded() const { return m_Handle != nullptr; }
    // Both entry points when loaded, both null otherwise.
    const CipherEntryPoints &EntryPoints() const { return m_EntryPoints; }

    // The default candidates: <directory of /proc/self/exe>/FileName, then FileName.
    static std::vector<std::string> DefaultCandidates();

private:
    std::vector<std::string> m_Candidates;
    void *m_Handle = nullptr;  // never closed once the library is complete
    CipherEntryPoints m_EntryPoints;
};

// The current calendar time in UTC, for the request's initial value.
UtcStamp CurrentUtcStamp();

} // namespace tarnlink

/*
 * Finds, loads and binds the cipher shared object, and supplies the UTC stamp. DefaultCandidates
 * builds absolute paths from the executable's own location. Load walks the candidates in order,
 * skips anything that is not a regular file at an absolute path, and binds both entry points from
 * the first one dlopen accepts, keeping the handle so that later calls return at once.
 */
#include "crypto/cipher_library.h"

#include <dlfcn.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <system_error>

namespace tarnlink {

CipherLibrary::CipherLibrary() : m_Candidates(DefaultCandidates()) {}

CipherLibrary::CipherLibrary(std::vector<std::string> candidates)
    : m_Candidates(std::move(candidates))
{
}

std::vector<std::string> CipherLibrary::DefaultCandidates()
{
    // Only absolute paths next to the program's own files: beside the program (a build tree),
    // then its private library directory (an installed program). A bare name would let the
    // loader take whatever LD_LIBRARY_PATH or the current directory offers, and the key
    // passes through this library.
    std::vector<std::string> candidates;
    std::error_code error;
    // /proc/self/exe names the running executable; if it cannot be read, the list is empty and
    // Load reports Absent.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path())
        return candidates;
    candidates.push_back((self.parent_path() / FileName).string());
    // lexically_normal resolves the '..' parts of the joined path without touching the file
    // system.
    candidates.push_back((self.parent_path() / TARNLINK_PRIVATE_LIB_FROM_BIN / FileName).lexically_normal().string());
    return candidates;
}

CipherLibraryStatus CipherLibrary::Load()
{
    if (m_Handle != nullptr)
        return CipherLibraryStatus::Loaded;

    for (const std::string &candidate : m_Candidates) {
        // Nothing but a regular file at an absolute path is loaded.
        std::error_code error;
        if (candidate.empty() || candidate.front() != '/' ||
            !std::filesystem::is_regular_file(std::filesystem::path(candidate), error))
            continue;
        // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails
        // here and the next candidate is tried; RTLD_LOCAL keeps its symbols from resolving
        // references in libraries loaded later.
        void *handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            continue;
        auto blockEncrypt =
            reinterpret_cast<OrvRijnDaelBlockEncryptFn>(dlsym(handle, "OrvRijnDaelBlockEncrypt"));
        auto initialise =
            reinterpret_cast<InitialiseOrvRijnDaelFn>(dlsym(handle, "InitialiseOrvRijnDael"));
        // A candidate that opened but lacks either symbol ends the search: the handle is closed
        // and no later candidate is tried.
        if (blockEncrypt == nullptr || initialise == nullptr) {
            dlclose(handle);
            return CipherLibraryStatus::EntryPointMissing;
        }
        m_Handle = handle;
        m_EntryPoints.initialise = initialise;
        m_EntryPoints.blockEncrypt = blockEncrypt;
        return CipherLibraryStatus::Loaded;
    }
    return CipherLibraryStatus::Absent;
}

UtcStamp CurrentUtcStamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto sinceEpoch = now.time_since_epoch();
    const time_t seconds = static_cast<time_t>(duration_cast<std::chrono::seconds>(sinceEpoch).count());
    // Only the part below a whole second is kept: 1234 ms since the epoch gives 234.
    const auto millis = duration_cast<milliseconds>(sinceEpoch).count() % 1000;

    struct tm parts {};
    gmtime_r(&seconds, &parts);
    UtcStamp stamp;
    stamp.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    stamp.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    stamp.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
    stamp.day = static_cast<std::uint16_t>(parts.tm_mday);
    stamp.hour = static_cast<std::uint16_t>(parts.tm_hour);
    stamp.minute = static_cast<std::uint16_t>(parts.tm_min);
    stamp.second = static_cast<std::uint16_t>(parts.tm_sec);
    stamp.millisecond = static_cast<std::uint16_t>(millis);
    return stamp;
}

} // namespace tarnlink

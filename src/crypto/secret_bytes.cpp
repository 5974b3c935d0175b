/*
 * Keeps key bytes in anonymous pages of their own, locked, kept out of core dumps and zeroed when
 * shrunk or destroyed; each SecretBytes owns a SecretHold, and all holds share one counter, so the
 * process stays non-dumpable until the last buffer is gone.
 */
#include "crypto/secret_bytes.h"

#include "crypto/wire/secure_wipe.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace tarnlink {

namespace {
int holds = 0;
int dumpableBefore = 1;
} // namespace

SecretHold::SecretHold()
{
    if (holds++ == 0) {
        // PR_GET_DUMPABLE returns the current setting or -1; the destructor restores it only when
        // positive, so a process that was already non-dumpable stays so.
        dumpableBefore = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
}

SecretHold::~SecretHold()
{
    if (--holds == 0 && dumpableBefore > 0)
        ::prctl(PR_SET_DUMPABLE, dumpableBefore, 0, 0, 0);
}

int SecretHold::Held()
{
    return holds;
}

SecretBytes::SecretBytes(std::size_t capacity) : capacity_(capacity)
{
    // Pages of their own, so that locking them and leaving them out of a dump concerns
    // nothing else.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages, at least one: with 4096-byte pages a capacity of 5000 maps 8192 bytes, and a
    // capacity of 0 maps 4096.
    mapped_ = std::max<std::size_t>(page, (capacity + page - 1) / page * page);
    void *p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    bytes_ = static_cast<std::uint8_t *>(p);
    locked_ = ::mlock(p, mapped_) == 0;
    ::madvise(p, mapped_, MADV_DONTDUMP);
}

SecretBytes::~SecretBytes()
{
    SecureWipe(bytes_, mapped_);
    if (locked_)
        ::munlock(bytes_, mapped_);
    ::munmap(bytes_, mapped_);
}

void SecretBytes::resize(std::size_t size)
{
    size = std::min(size, capacity_);
    if (size < size_)
        SecureWipe(bytes_ + size, size_ - size);
    size_ = size;
}

} // namespace tarnlink

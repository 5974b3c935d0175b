// SecretBytes: the buffer a key lives in. Its pages are locked in memory and left out of
// core dumps, the process is not dumpable while one exists, and what shrinks or goes is
// overwritten.
#include "crypto/secret_bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <sys/prctl.h>

using namespace tarnlink;

namespace {

// Kilobytes of memory this process has locked (VmLck of /proc/self/status).
long LockedKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

TEST(SecretBytes, LockedUndumpableAndOverwritten)
{
    const int dumpableBefore = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    const long lockedBefore = LockedKb();
    {
        std::optional<SecretBytes> outer(std::in_place, 40);
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        ASSERT_TRUE(outer->Locked());
#if !defined(__SANITIZE_ADDRESS__)
        // (The address sanitizer takes mlock over and locks nothing.)
        EXPECT_GE(LockedKb(), lockedBefore + 4);
#endif
        outer->resize(40);
        for (std::size_t i = 0; i < 40; ++i)
            outer->data()[i] = static_cast<std::uint8_t>(0xA0 + i);
        // A shorter length overwrites the bytes it gives up.
        outer->resize(8);
        EXPECT_EQ(outer->size(), 8u);
        for (std::size_t i = 8; i < 40; ++i)
            EXPECT_EQ(outer->data()[i], 0) << i;
        EXPECT_EQ(outer->data()[7], 0xA7);
        outer->resize(1000);
        EXPECT_EQ(outer->size(), 40u) << "never beyond the capacity";
        {
            SecretBytes inner(16);
            EXPECT_EQ(SecretHold::Held(), 2);
        }
        EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0) << "one secret is still held";
        outer.reset();
    }
    EXPECT_EQ(SecretHold::Held(), 0);
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), dumpableBefore);
    EXPECT_EQ(LockedKb(), lockedBefore);
}

/*
 * Converts steady_clock's milliseconds to 32 bits unsigned, which keeps the count modulo 2^32.
 */
#include "platform/tick_counter.h"

#include <chrono>

namespace tarnlink {

std::uint32_t GetTickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace tarnlink

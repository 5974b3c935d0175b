// The millisecond tick counter: a monotonic clock as an unsigned 32-bit number that wraps
// after about 49.7 days. Differences of two readings stay right across the wrap.
#pragma once

#include <cstdint>

namespace tarnlink {

std::uint32_t GetTickCount();

} // namespace tarnlink

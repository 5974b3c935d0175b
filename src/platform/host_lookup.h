// This computer's host name and its first IPv4 address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tarnlink {

using Ipv4 = std::array<std::uint8_t, 4>;

// Looks up the host name (at most bufferSize - 1 characters) and returns the first IPv4
// address the lookup yields, or nothing when either step fails.
std::optional<Ipv4> LookupOwnAddress(std::size_t bufferSize = 80);

// "a.b.c.d": the target address text of every connection to a node.
std::string DottedAddress(const Ipv4 &address);

} // namespace tarnlink

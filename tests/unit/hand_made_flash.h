// Flash requests and line messages laid out by hand, byte by byte, from the message layouts:
// the tests feed the simulated node with these, so that neither the node's parser nor the
// program's builders stand behind what the node is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace handmade {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Marker = 0xAB5E14C2;
constexpr std::uint32_t EngineeringMarkerValue = 0x9F91DCC8;

inline void PutBE(Bytes &b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}

inline void PutLE(Bytes &b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    b[at + 2] = static_cast<std::uint8_t>(v >> 16);
    b[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t GetBE(const Bytes &b, std::size_t at)
{
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// The checksum word: byte sum of everything after it.
inline void Seal(Bytes &b)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 4; i < b.size(); ++i)
        sum += b[i];
    PutBE(b, 0, sum);
}

inline Bytes Header(std::size_t length, std::uint32_t marker, std::uint32_t command, std::uint32_t tick, std::uint32_t hc)
{
    Bytes r(length, 0);
    PutBE(r, 4, marker);
    PutBE(r, 8, static_cast<std::uint32_t>(length));
    PutLE(r, 16, tick);
    PutBE(r, 20, hc);
    PutBE(r, 24, command);
    return r;
}

// A 64-byte flash request: the erase sequence (or 0) at 32, big-endian.
inline Bytes FlashRequest(std::uint32_t command, std::uint32_t sequence = 0, std::uint32_t hc = 0)
{
    Bytes r = Header(64, Marker, command, 0x55AA1234, hc);
    PutBE(r, 32, sequence);
    Seal(r);
    return r;
}

inline Bytes EngineeringRequest(std::uint32_t command, std::uint32_t address)
{
    Bytes r = Header(64, EngineeringMarkerValue, command, 0x55AA1234, 0);
    PutBE(r, 32, address);
    Seal(r);
    return r;
}

// The fields of a line message, as a sender fills them.
struct LineFields {
    std::uint32_t command = 9;
    std::uint32_t index = 0;
    std::uint32_t address = 0;
    std::uint32_t area = 1;
    std::uint32_t constantA = 0x12345678;
    std::uint32_t constantB = 0x00040000;
    std::uint32_t headerTick = 0;
    std::uint32_t tickSum = 0;
    Bytes data = Bytes(1024, 0x5A);
};

inline Bytes LineMessage(const LineFields &f)
{
    Bytes r = Header(1080, Marker, f.command, f.headerTick, 0);
    PutLE(r, 32, f.index);
    PutBE(r, 36, f.address);
    PutLE(r, 40, f.area);
    PutLE(r, 44, f.constantA);
    PutLE(r, 48, f.constantB);
    PutLE(r, 52, f.tickSum);
    std::copy(f.data.begin(), f.data.end(), r.begin() + 56);
    Seal(r);
    return r;
}

// Programming as the sender does it: one message built when programming starts (its tick in
// the header, tick sum 0); before each send the tick of that moment is added to the sum.
struct LineSender {
    std::uint32_t command = 9;
    std::uint32_t area = 1;
    std::uint32_t rangeStart = 0;
    std::uint32_t headerTick = 1000;
    std::uint32_t tickSum = 0;
    std::uint32_t now = 1000;

    Bytes Line(std::uint32_t index, const Bytes &data)
    {
        now += 17;
        tickSum += now;
        LineFields f;
        f.command = command;
        f.index = index;
        f.address = rangeStart + 1024 * index;
        f.area = area;
        f.headerTick = headerTick;
        f.tickSum = tickSum;
        f.data = data;
        return LineMessage(f);
    }
};

} // namespace handmade

// The file capabilities that `setcap` writes into a file's "security.capability" attribute
// (a revision word, then the permitted and inheritable sets), read without libcap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnlink {

constexpr int CapNetAdmin = 12;

struct FileCapability {
    bool valid = false;     // an attribute of a revision this reader knows (2 or 3)
    bool effective = false; // "+e": the permitted set is in force when the file runs
    std::uint64_t permitted = 0;
    bool Grants(int capability) const
    {
        return valid && effective && (permitted >> capability & 1) != 0;
    }
};

FileCapability ReadFileCapability(const std::uint8_t *bytes, std::size_t count);

} // namespace tarnlink

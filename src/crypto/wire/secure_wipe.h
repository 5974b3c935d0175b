// Overwrites key material with zeros in a way the compiler may not leave out because the
// memory is not read again.
#pragma once

#include <cstddef>
#include <string.h>

namespace tarnlink {

inline void SecureWipe(void *bytes, std::size_t length)
{
    if (bytes && length)
        explicit_bzero(bytes, length);
}

template <class Container>
void SecureWipe(Container &c)
{
    SecureWipe(c.data(), c.size() * sizeof(*c.data()));
}

} // namespace tarnlink

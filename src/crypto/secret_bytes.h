// Key material in memory: SecretBytes is the one buffer type a key lives in. Its pages are
// locked in memory (never written to swap), left out of core dumps, and overwritten before
// they are given back, on every path out. While any secret is held the process is not
// dumpable, so that no core dump or debugger attach by another process of the user takes
// a copy.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnlink {

// Holds the process non-dumpable for as long as one hold exists; the state before the first
// hold comes back after the last.
class SecretHold {
public:
    SecretHold();
    ~SecretHold();
    SecretHold(const SecretHold &) = delete;
    SecretHold &operator=(const SecretHold &) = delete;
    static int Held();
};

class SecretBytes {
public:
    explicit SecretBytes(std::size_t capacity);
    ~SecretBytes();
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    std::uint8_t *data() { return bytes_; }
    const std::uint8_t *data() const { return bytes_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Sets the length in use (at most the capacity); bytes beyond it are overwritten.
    void resize(std::size_t size);
    // Whether the pages could be locked in memory (a limit of the system may refuse it; the
    // bytes are wiped all the same).
    bool Locked() const { return locked_; }

private:
    SecretHold hold_;
    std::uint8_t *bytes_ = nullptr;
    std::size_t mapped_ = 0;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    bool locked_ = false;
};

} // namespace tarnlink

// SHA-256 (FIPS 180-4) of a stream of bytes, with a state that can be saved
// and taken up again, so that a resumed run's digest is that of every byte
// it and its earlier runs wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace torvane::range {

class Sha256 {
public:
    Sha256();
    void Add(const void* data, size_t length);
    // The digest of everything added, as 64 hex digits; the state is kept.
    std::string HexDigest() const;
    // The state as text (hash words, length, the bytes of an unfinished
    // block), and back; FromText returns false for text that is not one.
    std::string ToText() const;
    bool FromText(const std::string& text);

private:
    std::array<uint32_t, 8> state_;
    uint64_t length_ = 0; // bytes added
    std::array<uint8_t, 64> pending_{};
};

} // namespace torvane::range

// SHA-256 (FIPS 180-4) of a stream of bytes, with a state that can be saved
// and taken up again, so that a resumed run's digest is that of every byte
// it and its earlier runs wrote.
#pragma once

#include <algorithm>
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
    // block), and back; FromText takes only that form exactly (lowercase
    // hex words of 8 digits, a plain decimal length, the block's bytes or
    // "-", single spaces) and returns false for anything else.
    std::string ToText() const;
    bool FromText(const std::string& text);
    // The bytes added.
    uint64_t Length() const { return length_; }
    bool operator==(const Sha256& other) const
    {
        return state_ == other.state_ && length_ == other.length_ &&
               std::equal(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(length_ % 64),
                          other.pending_.begin());
    }

private:
    std::array<uint32_t, 8> state_;
    uint64_t length_ = 0; // bytes added
    std::array<uint8_t, 64> pending_{};
};

} // namespace torvane::range

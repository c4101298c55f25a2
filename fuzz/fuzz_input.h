// Reads typed values off the front of a fuzz input and hands out the rest as payload. Running
// out of bytes yields zeros, so every input, however short, describes one call.
#ifndef KIV_FUZZ_FUZZ_INPUT_H
#define KIV_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kivfuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : mData(data), mSize(size) {}

    std::uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }

    std::uint16_t u16() {
        std::uint16_t hi = byte();
        return static_cast<std::uint16_t>(hi << 8 | byte());
    }

    std::uint32_t u32() {
        std::uint32_t hi = u16();
        return hi << 16 | u16();
    }

    // One of `count` choices.
    std::size_t pick(std::size_t count) { return count ? byte() % count : 0; }

    template <typename T, std::size_t N>
    const T& pickFrom(const T (&table)[N]) {
        return table[pick(N)];
    }

    // A dimension that is mostly small but sometimes at or past the limits of 16-bit JPEG sizes.
    int dimension() {
        switch (byte() & 7) {
            case 0: return static_cast<int>(u32());  // anything, negative included
            case 1: return u16();
            default: return byte() % 72;  // small, 0 included
        }
    }

    // Splits off the last `n` bytes as the settings of a call and keeps the front as its payload,
    // so that a whole JPEG file used as a seed stays a JPEG stream (missing only its tail).
    FuzzInput splitTrailer(std::size_t n) {
        const std::size_t taken = n < remaining() ? n : remaining();
        FuzzInput settings(rest() + remaining() - taken, taken);
        mSize -= taken;
        return settings;
    }

    std::size_t remaining() const { return mSize - mPos; }
    const std::uint8_t* rest() const { return mData + mPos; }

    // The remaining bytes, copied into a block of exactly their length so that an overread shows.
    std::vector<std::uint8_t> restCopy() const { return std::vector<std::uint8_t>(rest(), rest() + remaining()); }

private:
    const std::uint8_t* mData;
    std::size_t mSize;
    std::size_t mPos = 0;
};

}  // namespace kivfuzz

#endif

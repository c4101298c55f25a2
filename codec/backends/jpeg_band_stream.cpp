// Standalone band streams: header parts, DC coders and the re-coded entropy data.
#include "codec/backends/jpeg_band_stream.h"

#include <cstring>

namespace kiv {
namespace jpegscan {

namespace {

inline std::uint64_t peekBits(const std::uint8_t* bytes, std::uint64_t bit) {
    std::uint64_t word;
    std::memcpy(&word, bytes + (bit >> 3), sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word << (bit & 7);
}

// Writes bits most significant first, a zero after every 0xFF byte.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : mOut(out) {}

    // `bits` holds exactly `length` (at most 32) bits.
    void put(std::uint32_t bits, int length) {
        mAcc = (mAcc << length) | bits;
        mCount += length;
        if (mCount >= 32) {
            // Four bytes at once when none of them is 0xFF, as most are.
            const auto word = static_cast<std::uint32_t>(mAcc >> (mCount - 32));
            const std::uint32_t inverted = ~word;
            if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
                mOut[mSize] = static_cast<std::uint8_t>(word >> 24);
                mOut[mSize + 1] = static_cast<std::uint8_t>(word >> 16);
                mOut[mSize + 2] = static_cast<std::uint8_t>(word >> 8);
                mOut[mSize + 3] = static_cast<std::uint8_t>(word);
                mSize += 4;
                mCount -= 32;
            }
        }
        while (mCount >= 8) {
            mCount -= 8;
            const auto byte = static_cast<std::uint8_t>(mAcc >> mCount);
            mOut[mSize++] = byte;
            if (byte == 0xFF) mOut[mSize++] = 0;
        }
    }

    // `out` must have a byte of room past the bytes the copy writes.
    void copy(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t to) {
        // Seven bytes at a time, the bits held back first, while no byte of them is 0xFF: the
        // copy of a band's bits is a shift by a constant, and with four bytes a step it took 7 %
        // of the band's decode.
        while (to - from >= 56) {
            const std::uint64_t pending = mCount ? mAcc << (64 - mCount) : 0;
            const std::uint64_t word = pending | (peekBits(bytes, from) >> mCount);
            const int taken = 56 - mCount;
            const std::uint64_t inverted = ~word | 0xFF;  // the eighth byte is not written
            if (((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) != 0) {
                put(static_cast<std::uint32_t>(peekBits(bytes, from) >> 32), 32);
                from += 32;
                continue;
            }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            const std::uint64_t stored = __builtin_bswap64(word);
#else
            const std::uint64_t stored = word;
#endif
            std::memcpy(mOut + mSize, &stored, sizeof stored);
            mSize += 7;
            mCount = 0;
            from += static_cast<std::uint64_t>(taken);
        }
        while (to - from >= 32) {
            put(static_cast<std::uint32_t>(peekBits(bytes, from) >> 32), 32);
            from += 32;
        }
        const int rest = static_cast<int>(to - from);
        if (rest > 0) put(static_cast<std::uint32_t>(peekBits(bytes, from) >> (64 - rest)), rest);
    }

    // Pads the last byte with ones, as encoders do, and appends an end-of-image marker.
    std::size_t finish() {
        if (mCount > 0) put((1u << (8 - mCount)) - 1, 8 - mCount);
        mOut[mSize++] = 0xFF;
        mOut[mSize++] = JPEG_EOI;
        return mSize;
    }

private:
    std::uint8_t* mOut;
    std::size_t mSize = 0;
    std::uint64_t mAcc = 0;
    int mCount = 0;
};

}  // namespace

bool locateStreamParts(const std::uint8_t* data, std::size_t size, StreamParts& parts) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::size_t pos = 2;
    bool sawFrame = false;
    while (pos + 4 <= size && data[pos] == 0xFF) {
        const unsigned code = data[pos + 1];
        const std::size_t length = (std::size_t{data[pos + 2]} << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size) return false;
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame) {
            if (sawFrame || length < 8) return false;
            sawFrame = true;
            parts.heightAt = pos + 5;
        } else if (code == 0xDD && length == 4) {
            parts.restartAt = pos + 4;  // libjpeg refuses any other length
        } else if (code == 0xDA) {
            parts.scanAt = pos;
            parts.dataStart = pos + 2 + length;
            return sawFrame;
        } else if (code < 0xC0 || (code >= 0xD0 && code <= 0xD9)) {
            return false;  // a marker without a length where a segment was expected
        }
        pos += 2 + length;
    }
    return false;
}

void buildDcCoder(const JHUFF_TBL& table, DcCoder& coder) {
    std::memset(&coder, 0, sizeof coder);
    std::uint32_t code = 0;
    int p = 0;
    for (int l = 1; l <= 16; ++l) {
        coder.bits[l] = table.bits[l];
        for (int i = 0; i < table.bits[l] && p < 256; ++i, ++p, ++code) {
            const int symbol = table.huffval[p];
            coder.huffval[p] = table.huffval[p];
            if (symbol < 16 && !coder.inStream[symbol]) {
                coder.inStream[symbol] = true;
                coder.code[symbol] = static_cast<std::uint16_t>(code);
                coder.length[symbol] = static_cast<std::uint8_t>(l);
            }
        }
        if (l < 16) code <<= 1;
    }
    coder.symbols = p;
    // Missing categories take the free 16-bit codes after the table's last, so that every code
    // of the table keeps its meaning; libjpeg leaves the all-ones code unused.
    for (int symbol = 0; symbol < 16; ++symbol) {
        if (coder.inStream[symbol]) continue;
        if (code >= 0xFFFF || coder.symbols >= 256) break;
        coder.code[symbol] = static_cast<std::uint16_t>(code++);
        coder.length[symbol] = 16;
        coder.huffval[coder.symbols++] = static_cast<std::uint8_t>(symbol);
        ++coder.bits[16];
    }
}

bool dcCategory(std::int32_t value, int& category, std::uint32_t& bits) {
    if (value < -32767 || value > 32767) return false;
    const std::uint32_t magnitude = static_cast<std::uint32_t>(value < 0 ? -value : value);
    category = 0;
    while ((magnitude >> category) != 0) ++category;
    bits = value < 0 ? static_cast<std::uint32_t>(value + (1 << category) - 1) : magnitude;
    return true;
}

std::size_t writeDcTable(const DcCoder& coder, int slot, std::uint8_t* out) {
    const std::size_t length = 2 + 1 + 16 + static_cast<std::size_t>(coder.symbols);
    std::size_t n = 0;
    out[n++] = 0xFF;
    out[n++] = 0xC4;
    out[n++] = static_cast<std::uint8_t>(length >> 8);
    out[n++] = static_cast<std::uint8_t>(length & 0xFF);
    out[n++] = static_cast<std::uint8_t>(slot);  // class 0 (DC), table `slot`
    for (int l = 1; l <= 16; ++l) out[n++] = coder.bits[l];
    std::memcpy(out + n, coder.huffval, static_cast<std::size_t>(coder.symbols));
    return n + static_cast<std::size_t>(coder.symbols);
}

std::size_t bandEntropyRoom(const BandStart& start, std::uint64_t stretches) {
    const std::uint64_t bytes = (start.endBit - start.firstBit) / 8 + 1;
    // Every byte may need a stuffed zero; each re-coded value adds at most 31 bits.
    return static_cast<std::size_t>(2 * bytes + 2 * stretches * kMostComponents * 4) + 16;
}

namespace {

void writeStretch(BitWriter& writer, const EntropyBits& data, const ScanShape& shape, const DcCoder* const* coders,
                  const BandStart& start) {
    std::uint64_t bit = start.firstBit;
    for (int c = 0; c < shape.components; ++c) {
        writer.copy(data.bytes, bit, start.blocks.dcStart[c]);
        int category = 0;
        std::uint32_t bits = 0;
        dcCategory(start.value[c], category, bits);
        writer.put(coders[c]->code[category], coders[c]->length[category]);
        if (category) writer.put(bits, category);
        bit = start.blocks.dcEnd[c];
    }
    writer.copy(data.bytes, bit, start.endBit);
}

}  // namespace

std::size_t writeBandEntropy(const EntropyBits& data, const ScanShape& shape, const DcCoder* const* coders,
                             const BandStart& start, std::uint8_t* out) {
    BitWriter writer(out);
    writeStretch(writer, data, shape, coders, start);
    return writer.finish();
}

std::size_t writeBandEntropy(const EntropyBits& data, const ScanShape& shape, const DcCoder* const* coders,
                             NextStretch next, void* context, std::uint8_t* out) {
    BitWriter writer(out);
    BandStart stretch;
    while (next(context, stretch)) writeStretch(writer, data, shape, coders, stretch);
    return writer.finish();
}

}  // namespace jpegscan
}  // namespace kiv

// Chunks, filtered rows and the banded zlib stream of a PNG file.
#include "platform/skia/png_writer.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "PXImage.h"
#include "kernels/convert_rows.h"
#include "kernels/worker_pool.h"

namespace kiv {
namespace skia {

namespace {

// About 128 KB of filtered rows per band: a VGA frame gives eight threads work and a large
// frame many bands to balance over them. Each band's deflate starts from the kWindowBytes of
// filtered rows before it, as an unbroken stream would, so that small bands cost next to
// nothing in size; priming that window is work a much smaller band would not repay.
constexpr std::size_t kBandBytes = std::size_t{128} << 10;
// With zlib's MAX_WBITS of 15 this is 32768 bytes, the furthest back a deflate match can reach.
constexpr std::size_t kWindowBytes = std::size_t{1} << MAX_WBITS;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<std::uint8_t, FreeDeleter>;

struct Band {
    Bytes compressed;
    std::size_t length = 0;
    uLong adler = 1;
    std::size_t filteredLength = 0;
    uLong crc = 0;  // of the IDAT chunk's type and the band's bytes
    bool failed = false;
};

// Read by all bands while they run; each writes only its own element of `bands`. It owns nothing
// it points to.
struct BandJob {
    const PngPixels* pixels;
    const PngSettings* settings;
    std::size_t rowBytes;
    int rowsPerBand;
    int bandCount;
    Band* bands;
};

// The header's two-bit level hint: levels 0 and 1 give 0, 2 to 5 give 1, 6 gives 2, 7 to 9 give 3.
std::uint8_t zlibLevelFlags(int level) {
    if (level < 2) return 0;
    if (level < 6) return 1;
    return level == 6 ? 2 : 3;
}

// The two bytes before the first band: deflate, a 32 KB window, the level's hint.
void zlibHeader(int level, std::uint8_t* out) {
    unsigned header = (0x78u << 8) | (static_cast<unsigned>(zlibLevelFlags(level)) << 6);
    // The low five bits make the header a multiple of 31, which inflaters check. Level 2 starts
    // from 0x7840 (30784), 1 over a multiple; adding 30 gives 0x785E.
    header += 31 - header % 31;
    out[0] = static_cast<std::uint8_t>(header >> 8);
    out[1] = static_cast<std::uint8_t>(header & 0xFF);
}

// Row y as the file stores its pixels: in place when every byte of a pixel is written, else
// gathered into `scratch` (RGB from RGBA, the commonest, by the library's vector row kernel).
const std::uint8_t* storedRow(const PngPixels& p, int y, std::uint8_t* scratch) {
    const std::uint8_t* row = p.data + p.stride * static_cast<std::ptrdiff_t>(y);
    if (p.channels == p.pixelBytes) return row;
    if (p.pixelBytes == 4 && p.channels == 3) {
        static const RgbToRgbRowFn dropAlpha = convertKernels(PX_FORMAT_RGBA, PX_FORMAT_RGB8).rgbToRgb;
        dropAlpha(row, scratch, p.width);
        return scratch;
    }
    // Keeps the first `channels` bytes of each pixel. With 1 of 4 kept, pixel 2 goes from row[8]
    // to scratch[2].
    const std::size_t step = static_cast<std::size_t>(p.pixelBytes), keep = static_cast<std::size_t>(p.channels);
    for (int x = 0; x < p.width; ++x)
        for (std::size_t c = 0; c < keep; ++c) scratch[static_cast<std::size_t>(x) * keep + c] = row[x * step + c];
    return scratch;
}

// Writes rowBytes + 1 bytes for each row from firstRow up to endRow. The row above firstRow is
// read from the image, so the bytes are those that one pass from the top would give.
bool filterBand(const BandJob& job, int firstRow, int endRow, std::uint8_t* filtered) {
    const PngPixels& p = *job.pixels;
    Bytes scratch;
    if (p.channels != p.pixelBytes) {
        scratch.reset(static_cast<std::uint8_t*>(std::malloc(job.rowBytes * 2)));
        if (!scratch) return false;
    }
    // Two rows used in turn, since a filter still reads the row above while the current one is
    // gathered. The first prior takes slot 1 because the first row goes to slot 0.
    std::uint8_t* rowScratch[2] = {scratch.get(), scratch ? scratch.get() + job.rowBytes : nullptr};
    const std::uint8_t* prior = firstRow > 0 ? storedRow(p, firstRow - 1, rowScratch[1]) : nullptr;
    for (int y = firstRow; y < endRow; ++y) {
        std::uint8_t* gather = rowScratch[(y - firstRow) & 1];
        const std::uint8_t* row = storedRow(p, y, gather);
        filterPngRow(job.settings->filter, row, prior, job.rowBytes, p.channels, filtered);
        filtered += job.rowBytes + 1;
        prior = row;
    }
    return true;
}

// The bytes before the band, from the rows the band filtered again for them: the window the
// band's deflate starts from, as though the stream had run on from the band before.
struct Window {
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// Compresses one band as a piece of a single zlib stream. The pieces are raw deflate (negative
// window bits), as a header or checksum inside each would break the stream once they are joined.
bool deflateBand(const BandJob& job, int index, const std::uint8_t* filtered, std::size_t length, Window window,
                 Band& band) {
    const bool first = index == 0, last = index == job.bandCount - 1;
    z_stream z{};
    if (deflateInit2(&z, job.settings->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // An inflater has already produced these bytes when it reaches the band, so matches into them
    // resolve with no dictionary on its side. Level 0 only stores, and has no use for them.
    if (window.length && job.settings->level > 0 &&
        deflateSetDictionary(&z, window.bytes, static_cast<uInt>(window.length)) != Z_OK) {
        deflateEnd(&z);
        return false;
    }
    // The band goes through a single deflate call, so all its output must fit; the extra 16 leave
    // place for the header and the flush marker.
    const std::size_t room = deflateBound(&z, static_cast<uLong>(length)) + 16;
    band.compressed.reset(static_cast<std::uint8_t*>(std::malloc(room)));
    if (!band.compressed) {
        deflateEnd(&z);
        return false;
    }
    std::uint8_t* out = band.compressed.get();
    std::size_t head = 0;
    if (first) {
        zlibHeader(job.settings->level, out);
        head = 2;
    }
    z.next_in = const_cast<Bytef*>(filtered);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out + head;
    z.avail_out = static_cast<uInt>(room - head - 4);
    // A full flush ends on a byte boundary without a final block, so the next band's bytes can
    // follow directly. Only the last band ends the stream.
    const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
    // Z_OK also comes back when the output runs full, hence the check that all input was taken.
    const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    band.length = head + (room - head - 4 - z.avail_out);
    deflateEnd(&z);
    // Over the band alone: the window's bytes are already counted by earlier bands.
    band.adler = adler32(1, filtered, static_cast<uInt>(length));
    band.filteredLength = length;
    return ok;
}

// Rows before `firstRow` that hold the window's bytes (all there are, near the top).
int windowRows(std::size_t rowBytes, int firstRow) {
    // Rounded up to whole rows. For 640 RGB pixels a filtered row is 1921 bytes: (32768 + 1920) /
    // 1921 = 18 rows, or 34578 bytes, where 17 would give only 32657.
    const std::size_t rows = (kWindowBytes + rowBytes) / (rowBytes + 1);
    return rows < static_cast<std::size_t>(firstRow) ? static_cast<int>(rows) : firstRow;
}

void runBand(void* context, int index) {
    const BandJob& job = *static_cast<const BandJob*>(context);
    Band& band = job.bands[index];
    const int firstRow = index * job.rowsPerBand;
    const int endRow = firstRow + job.rowsPerBand < job.pixels->height ? firstRow + job.rowsPerBand
                                                                       : job.pixels->height;
    const int earlierRows = windowRows(job.rowBytes, firstRow);
    const std::size_t earlier = static_cast<std::size_t>(earlierRows) * (job.rowBytes + 1);
    const std::size_t length = static_cast<std::size_t>(endRow - firstRow) * (job.rowBytes + 1);
    Bytes filtered(static_cast<std::uint8_t*>(std::malloc(earlier + length)));
    band.failed = !filtered || !filterBand(job, firstRow - earlierRows, endRow, filtered.get());
    if (band.failed) return;
    Window window;
    window.length = earlier < kWindowBytes ? earlier : kWindowBytes;
    // The window must end where the band begins, so any surplus is cut from its front: of 34578
    // earlier bytes the first 1810 are passed over. Band 0 has an empty window.
    window.bytes = filtered.get() + earlier - window.length;
    band.failed = !deflateBand(job, index, filtered.get() + earlier, length, window, band);
    if (!band.failed) {
        static const Bytef kIdat[4] = {'I', 'D', 'A', 'T'};
        // Computed here, on the band's thread, so that putFile need not read the compressed bytes
        // again for it.
        band.crc = crc32(crc32(0, kIdat, 4), band.compressed.get(), static_cast<uInt>(band.length));
    }
}

void putBig32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// The file's bytes into a buffer sized beforehand.
class BufferBytes {
public:
    explicit BufferBytes(std::uint8_t* at) : at_(at) {}
    // Does not check bounds: the buffer is exactly the size encodeImage adds up, so whatever
    // putFile puts must be counted there too.
    void put(const void* data, std::size_t length) {
        std::memcpy(at_, data, length);
        at_ += length;
    }
    std::uint8_t* position() const { return at_; }

private:
    std::uint8_t* at_;
};

// The file's bytes handed on in pieces; after the first refusal nothing more is handed on.
class SinkBytes {
public:
    SinkBytes(PngSink sink, void* context) : sink_(sink), context_(context) {}
    void put(const void* data, std::size_t length) {
        // A refusal sticks: putFile still runs to its end, but its later puts do nothing.
        if (ok_ && length) ok_ = sink_(context_, static_cast<const std::uint8_t*>(data), length);
    }
    bool ok() const { return ok_; }

private:
    PngSink sink_;
    void* context_;
    bool ok_ = true;
};

// Puts chunks (length, type, data, CRC) into `Out`.
template <class Out>
class ChunkWriter {
public:
    explicit ChunkWriter(Out& out) : out_(out) {}

    void raw(const void* data, std::size_t length) { out_.put(data, length); }

    void chunk(const char type[4], const std::uint8_t* data, std::size_t length) {
        begin(type, length);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
        if (length) {
            raw(data, length);
            crc = crc32(crc, data, static_cast<uInt>(length));  // zlib answers a null buffer with 0
        }
        end(crc);
    }

    // putFile calls begin and end itself for IDAT, whose data comes in pieces and whose CRC is
    // already known. `length` must equal what raw puts between the two.
    void begin(const char type[4], std::size_t length) {
        std::uint8_t head[8];
        putBig32(head, static_cast<std::uint32_t>(length));
        std::memcpy(head + 4, type, 4);
        raw(head, 8);
    }

    void end(uLong crc) {
        std::uint8_t tail[4];
        putBig32(tail, static_cast<std::uint32_t>(crc));
        raw(tail, 4);
    }

private:
    Out& out_;
};

// Length, type and CRC, four bytes each.
constexpr std::size_t kChunkOverhead = 12;

// PNG's codes for grey, grey with alpha, RGB and RGBA; validSettings has already limited the count
// to 1 to 4.
std::uint8_t colourType(int channels) {
    switch (channels) {
        case 1: return 0;
        case 2: return 4;
        case 3: return 2;
        default: return 6;
    }
}

// Four ASCII letters, the first in lower case: "tEXt" passes, "IDAT" does not.
bool validChunkType(const char type[4]) {
    for (int i = 0; i < 4; ++i) {
        const char c = type[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return type[0] >= 'a' && type[0] <= 'z';  // ancillary only: the writer makes the critical ones
}

bool validSettings(const PngPixels& p, const PngSettings& s) {
    if (!p.data || p.width < 1 || p.height < 1 || p.channels < 1 || p.channels > 4 || p.pixelBytes < p.channels ||
        p.pixelBytes > 8 || s.level < 0 || s.level > 9)
        return false;
    // A row must fit the stride's magnitude, as a negative stride runs the rows upwards in memory.
    // The product is 64-bit so that a large width cannot wrap it.
    if (static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.pixelBytes) >
        static_cast<std::uint64_t>(p.stride < 0 ? -p.stride : p.stride))
        return false;
    // Keeps a filtered row, and so a band of one very wide row, within the uInt lengths given to
    // zlib.
    if (static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.channels) + 1 > 0x7FFFFFFFu) return false;
    if ((s.iccLength && !s.iccProfile) || (s.chunkCount && !s.chunks)) return false;
    for (std::size_t i = 0; i < s.chunkCount; ++i)
        if (!validChunkType(s.chunks[i].type) || (s.chunks[i].length && !s.chunks[i].data) ||
            s.chunks[i].length > 0x7FFFFFFFu)
            return false;
    return true;
}

// iCCP: a name, its terminator, the compression method, the deflated profile.
bool compressProfile(const PngSettings& s, Bytes& out, std::size_t& length) {
    // sizeof counts the terminator: 12 bytes of name, a method byte of 0 for deflate, then a
    // complete zlib stream from offset 13.
    static const char kName[] = "ICC profile";
    const uLong bound = compressBound(static_cast<uLong>(s.iccLength));
    out.reset(static_cast<std::uint8_t*>(std::malloc(sizeof kName + 1 + bound)));
    if (!out) return false;
    std::memcpy(out.get(), kName, sizeof kName);
    out.get()[sizeof kName] = 0;
    uLongf packed = bound;
    if (compress2(out.get() + sizeof kName + 1, &packed, s.iccProfile, static_cast<uLong>(s.iccLength),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    length = sizeof kName + 1 + packed;
    return true;
}

}  // namespace

int pngBandRows(std::size_t rowBytes) {
    // Rounded to the nearest row count, and at least 1. For 640 RGB pixels, (131072 + 960) / 1921
    // = 68 rows, which makes 8 bands of 480 rows, the last with 4.
    const std::size_t span = rowBytes + 1, rows = (kBandBytes + span / 2) / span;
    return rows < 1 ? 1 : rows > 0x7FFFFFF ? 0x7FFFFFF : static_cast<int>(rows);
}

namespace {

// The deflated bands of a file and what its chunks need besides them.
struct EncodedImage {
    std::unique_ptr<Band[]> bands;
    int bandCount = 0;
    uLong adler = 1;
    Bytes profile;
    std::size_t profileLength = 0;
    std::size_t fileBytes = 0;
};

// Does all the compressing and sizing before putFile writes a byte. `e` is complete only when the
// answer is Done.
PngOutcome encodeImage(const PngPixels& p, const PngSettings& s, EncodedImage& e) {
    if (!validSettings(p, s)) return PngOutcome::BadArgument;
    BandJob job{&p, &s, static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.channels), 0, 0, nullptr};
    job.rowsPerBand = pngBandRows(job.rowBytes);
    job.bandCount = (p.height + job.rowsPerBand - 1) / job.rowsPerBand;
    e.bands.reset(new (std::nothrow) Band[static_cast<std::size_t>(job.bandCount)]);
    if (!e.bands) return PngOutcome::OutOfMemory;
    e.bandCount = job.bandCount;
    job.bands = e.bands.get();
    parallelFor(job.bandCount, runBand, &job, s.threads);

    std::size_t total = 8 + kChunkOverhead + 13 + kChunkOverhead;  // signature, IHDR, IEND
    for (int i = 0; i < job.bandCount; ++i) {
        if (e.bands[i].failed) return PngOutcome::OutOfMemory;
        // Adler-32 depends on order, so the sums are joined from the top band down, whichever band
        // finished first.
        e.adler = adler32_combine(e.adler, e.bands[i].adler, static_cast<z_off_t>(e.bands[i].filteredLength));
        total += kChunkOverhead + e.bands[i].length;
    }
    total += 4;  // the stream's Adler-32, at the end of the last band
    if (s.iccLength) {
        if (!compressProfile(s, e.profile, e.profileLength)) return PngOutcome::OutOfMemory;
        total += kChunkOverhead + e.profileLength;
    }
    for (std::size_t i = 0; i < s.chunkCount; ++i) total += kChunkOverhead + s.chunks[i].length;
    e.fileBytes = total;
    return PngOutcome::Done;
}

template <class Out>
void putFile(const PngPixels& p, const PngSettings& s, const EncodedImage& e, Out& out) {
    // The order is PNG's: IHDR first, the profile and extra chunks before the image data, the
    // IDATs unbroken, IEND last.
    ChunkWriter<Out> w(out);
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    w.raw(kSignature, 8);
    std::uint8_t header[13] = {};
    putBig32(header, static_cast<std::uint32_t>(p.width));
    putBig32(header + 4, static_cast<std::uint32_t>(p.height));
    // Eight bits a sample; the three bytes left at zero mean deflate, the standard filters and no
    // interlacing.
    header[8] = 8;
    header[9] = colourType(p.channels);
    w.chunk("IHDR", header, sizeof header);
    if (e.profile) w.chunk("iCCP", e.profile.get(), e.profileLength);
    for (std::size_t i = 0; i < s.chunkCount; ++i) w.chunk(s.chunks[i].type, s.chunks[i].data, s.chunks[i].length);
    for (int i = 0; i < e.bandCount; ++i) {
        const Band& band = e.bands[i];
        const bool last = i == e.bandCount - 1;
        // Readers join the data of all IDATs into one zlib stream, so each band can be its own
        // chunk, and the stream's checksum goes at the end of the last.
        w.begin("IDAT", band.length + (last ? 4 : 0));
        w.raw(band.compressed.get(), band.length);
        if (!last) {
            w.end(band.crc);
            continue;
        }
        std::uint8_t trailer[4];
        putBig32(trailer, static_cast<std::uint32_t>(e.adler));
        w.raw(trailer, 4);
        // Carries the band's CRC on over the four checksum bytes.
        w.end(crc32(band.crc, trailer, 4));
    }
    w.chunk("IEND", nullptr, 0);
}

}  // namespace

// On Done the caller owns the malloc'd block at *out. If encoding or allocation fails, *out is
// null and *outSize 0.
PngOutcome writePng(const PngPixels& p, const PngSettings& s, std::uint8_t** out, std::size_t* outSize) {
    if (!out || !outSize) return PngOutcome::BadArgument;
    *out = nullptr;
    *outSize = 0;
    EncodedImage e;
    const PngOutcome encoded = encodeImage(p, s, e);
    if (encoded != PngOutcome::Done) return encoded;
    Bytes file(static_cast<std::uint8_t*>(std::malloc(e.fileBytes)));
    if (!file) return PngOutcome::OutOfMemory;
    BufferBytes bytes(file.get());
    putFile(p, s, e, bytes);
    *outSize = static_cast<std::size_t>(bytes.position() - file.get());
    *out = file.release();
    return PngOutcome::Done;
}

// The sink gets nothing until every band is compressed, so bad arguments or lack of memory leave
// it untouched. Failed means that it refused a piece, perhaps after taking earlier ones.
PngOutcome writePngTo(const PngPixels& p, const PngSettings& s, PngSink sink, void* context) {
    if (!sink) return PngOutcome::BadArgument;
    EncodedImage e;
    const PngOutcome encoded = encodeImage(p, s, e);
    if (encoded != PngOutcome::Done) return encoded;
    SinkBytes bytes(sink, context);
    putFile(p, s, e, bytes);
    return bytes.ok() ? PngOutcome::Done : PngOutcome::Failed;
}

}  // namespace skia
}  // namespace kiv

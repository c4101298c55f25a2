// Small streams whose decoding would cost far more than their size: headers that claim huge
// images, progressive streams with many scans, damaged restart markers under a large claimed
// size. Made here from tiny pictures, with libjpeg and zlib, so that no file is needed.
#ifndef KIV_TESTS_RELIABILITY_COSTLY_STREAMS_H
#define KIV_TESTS_RELIABILITY_COSTLY_STREAMS_H

#include <cstdint>
#include <vector>

namespace kivtest {

using Stream = std::vector<unsigned char>;

enum class JpegCoding { Baseline, Progressive, Arithmetic };

// A 4:2:0 (or, with `full`, 4:4:4) JPEG of a 16x16 picture whose frame header then claims
// width x height.
Stream jpegClaiming(int width, int height, JpegCoding coding, bool full = false);

// A progressive 4:2:0 JPEG of a width x height picture followed by empty scans (the last scan's
// header, without data) until the stream has `scans` scans.
Stream jpegWithScans(int width, int height, int scans);

// A baseline 4:2:0 JPEG with a restart marker after every MCU, of a 64x16 picture whose restart
// markers are all damaged and whose frame then claims width x height: libjpeg resyncs at every
// restart interval of the claimed image.
Stream restartFlood(int width, int height);

// An RGBA PNG whose header claims width x height over the data of one row.
Stream pngClaiming(std::uint32_t width, std::uint32_t height);

// Number of scans (start-of-scan markers) of a JPEG stream.
int countScans(const Stream& jpeg);

}  // namespace kivtest

#endif

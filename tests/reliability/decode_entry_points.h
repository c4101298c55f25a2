// Every way into the library's decoders, each run on one stream with its log captured: the
// libjpeg decoder backend, the one-call functions, and the toolkit's decode and load (whose
// RGBA records go through the 2D layer).
#ifndef KIV_TESTS_RELIABILITY_DECODE_ENTRY_POINTS_H
#define KIV_TESTS_RELIABILITY_DECODE_ENTRY_POINTS_H

#include <string>
#include <vector>

#include "costly_streams.h"

namespace kivtest {

enum class Entry {
    LibjpegDecoder,  // the backend on a job sized for the probed frame, NV21
    OneCallNV21,     // fastJpegDecode, codec path
    OneCallYUYV,
    OneCallBGRA,        // no built-in codec takes BGRA: nothing is decoded without plug-ins
    ArcSoftNV21,        // fastJpegDecodeNV21: nothing is decoded without the ArcSoft plug-in
    ToolkitDecodeNV21,  // PXImage_decodeFromJpeg into a header-only record
    ToolkitDecodeRGBA,
    ToolkitLoadNV21,  // PXImage_loadFromFile of the stream written to a file
    ToolkitLoadRGBA,
};

const std::vector<Entry>& jpegEntries();     // all of them
const std::vector<Entry>& toolkitEntries();  // those that read any image format
const char* nameOf(Entry entry);
// Whether the entry point decodes anything at all without the platform's plug-ins.
bool reachesADecoder(Entry entry);

struct Outcome {
    bool decoded = false;
    std::vector<std::string> lines;  // every Android log and toolkit log message, in order

    int countContaining(const std::string& text) const;
    int countStartingWith(const std::string& text) const;
    std::string dump() const;
};

Outcome decodeThrough(Entry entry, const Stream& stream);

// The largest resident set of the process so far, in bytes.
long long peakResidentBytes();

}  // namespace kivtest

#endif

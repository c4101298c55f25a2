#include "decode_entry_points.h"

#include <sys/resource.h>

#include <cstdlib>

#include "KivJpegCodec.h"
#include "KivJpegLibjpeg.h"
#include "PXImage.h"
#include "PXImageOps.h"
#include "android_log_capture.h"
#include "fastjpeg.h"
#include "fuzz/stoppers.h"
#include "rw_log_capture.h"
#include "test_files.h"

namespace kivtest {
namespace {

// The decoder backend writes into the caller's buffer; a frame larger than this gets a small one
// (the limits are checked before the buffer is).
constexpr long long kMaxJobBuffer = 64 << 20;

bool decodeWithBackend(const Stream& stream) {
    const auto bounded = kivfuzz::withStoppers(stream.data(), stream.size());
    int width = 16, height = 16;
    android::KivJpegDecoder::get_WH(bounded.data(), width, height);
    long long bytes = static_cast<long long>(width) * height * 3 / 2 + width * 2 + 64;
    if (bytes > kMaxJobBuffer) bytes = 1 << 20;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes)));
    android::jpeg_decoder job{};
    job.inBuf = const_cast<unsigned char*>(stream.data());
    job.inBufSize = static_cast<int>(stream.size());
    job.outBuf = out;
    job.outBufSize = static_cast<int>(bytes);
    job.format = android::RAW_NV21;
    job.width = width;
    job.height = height;
    android::KivJpegDecoder* decoder = create_KivJpegLibjpegDec(&job);
    const int status = decoder ? decoder->startDecodeSync(job) : -1;
    android::KivJpegDecoder::release(decoder);
    std::free(out);
    return status == 0;
}

bool decodeInOneCall(const Stream& stream, unsigned fourcc) {
    int width = 0, height = 0;
    void* pixels = fastJpegDecode(stream.data(), static_cast<int>(stream.size()), &width, &height, fourcc);
    std::free(pixels);
    return pixels != nullptr;
}

bool decodeWithArcSoft(const Stream& stream) {
    void* pixels = fastJpegDecodeNV21(stream.data(), static_cast<int>(stream.size()), nullptr, nullptr);
    std::free(pixels);
    return pixels != nullptr;
}

bool decodeIntoRecord(const Stream& stream, unsigned format, bool fromFile) {
    PXImage* img = PXImage_createEmpty(0, 0, format);
    int code;
    if (fromFile) {
        static const std::string path = makeTempDir() + "/stream";
        writeFile(path, stream);
        code = PXImage_loadFromFile(img, path.c_str());
    } else {
        code = PXImage_decodeFromJpeg(img, stream.data(), static_cast<unsigned>(stream.size()));
    }
    PXImage_destroy(img);
    return code == 0;
}

bool run(Entry entry, const Stream& stream) {
    switch (entry) {
        case Entry::LibjpegDecoder: return decodeWithBackend(stream);
        case Entry::OneCallNV21: return decodeInOneCall(stream, PX_FORMAT_NV21);
        case Entry::OneCallYUYV: return decodeInOneCall(stream, PX_FORMAT_YUYV);
        case Entry::OneCallBGRA: return decodeInOneCall(stream, PX_FORMAT_BGRA);
        case Entry::ArcSoftNV21: return decodeWithArcSoft(stream);
        case Entry::ToolkitDecodeNV21: return decodeIntoRecord(stream, PX_FORMAT_NV21, false);
        case Entry::ToolkitDecodeRGBA: return decodeIntoRecord(stream, PX_FORMAT_RGBA, false);
        case Entry::ToolkitLoadNV21: return decodeIntoRecord(stream, PX_FORMAT_NV21, true);
        case Entry::ToolkitLoadRGBA: return decodeIntoRecord(stream, PX_FORMAT_RGBA, true);
    }
    return false;
}

}  // namespace

const std::vector<Entry>& jpegEntries() {
    static const std::vector<Entry> all = {Entry::LibjpegDecoder,    Entry::OneCallNV21,     Entry::OneCallYUYV,
                                           Entry::OneCallBGRA,       Entry::ArcSoftNV21,     Entry::ToolkitDecodeNV21,
                                           Entry::ToolkitDecodeRGBA, Entry::ToolkitLoadNV21, Entry::ToolkitLoadRGBA};
    return all;
}

const std::vector<Entry>& toolkitEntries() {
    static const std::vector<Entry> toolkit = {Entry::ToolkitDecodeNV21, Entry::ToolkitDecodeRGBA,
                                               Entry::ToolkitLoadNV21, Entry::ToolkitLoadRGBA};
    return toolkit;
}

const char* nameOf(Entry entry) {
    switch (entry) {
        case Entry::LibjpegDecoder: return "libjpeg decoder";
        case Entry::OneCallNV21: return "fastJpegDecode NV21";
        case Entry::OneCallYUYV: return "fastJpegDecode YUYV";
        case Entry::OneCallBGRA: return "fastJpegDecode BGRA";
        case Entry::ArcSoftNV21: return "fastJpegDecodeNV21";
        case Entry::ToolkitDecodeNV21: return "PXImage_decodeFromJpeg NV21";
        case Entry::ToolkitDecodeRGBA: return "PXImage_decodeFromJpeg RGBA";
        case Entry::ToolkitLoadNV21: return "PXImage_loadFromFile NV21";
        case Entry::ToolkitLoadRGBA: return "PXImage_loadFromFile RGBA";
    }
    return "?";
}

bool reachesADecoder(Entry entry) { return entry != Entry::OneCallBGRA && entry != Entry::ArcSoftNV21; }

int Outcome::countContaining(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

int Outcome::countStartingWith(const std::string& text) const {
    int n = 0;
    for (const std::string& line : lines) n += line.compare(0, text.size(), text) == 0;
    return n;
}

std::string Outcome::dump() const {
    std::string all;
    const size_t shown = lines.size() < 60 ? lines.size() : 60;
    for (size_t i = 0; i < shown; ++i) all += lines[i] + "\n";
    if (shown < lines.size()) all += "... " + std::to_string(lines.size() - shown) + " more\n";
    return all;
}

Outcome decodeThrough(Entry entry, const Stream& stream) {
    Outcome outcome;
    AndroidLogCapture android;
    RwLogCapture toolkit;
    outcome.decoded = run(entry, stream);
    for (const LogEntry& line : android.entries()) outcome.lines.push_back(line.text);
    for (const RwLogEntry& line : toolkit.entries()) outcome.lines.push_back(line.text);
    return outcome;
}

long long peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

}  // namespace kivtest

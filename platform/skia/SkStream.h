// The 2D layer's output streams: the sink the image encoders write to.
#ifndef KIV_PLATFORM_SKIA_SKSTREAM_H
#define KIV_PLATFORM_SKIA_SKSTREAM_H

#include <stddef.h>
#include <stdio.h>

namespace kiv {
namespace skia {

class SkWStream {
public:
    virtual ~SkWStream();
    // Writes all `size` bytes, or nothing and false.
    virtual bool write(const void* buffer, size_t size) = 0;
    virtual void flush();
    virtual size_t bytesWritten() const = 0;
};

// Writes into caller memory of a fixed size. A write that would pass the limit fails and writes
// nothing, so bytesWritten() never exceeds the limit and counts only bytes really stored.
class SkMemoryWStream : public SkWStream {
public:
    SkMemoryWStream(void* buffer, size_t limit);
    ~SkMemoryWStream() override;
    SkMemoryWStream(const SkMemoryWStream&) = delete;
    SkMemoryWStream& operator=(const SkMemoryWStream&) = delete;

    bool write(const void* buffer, size_t size) override;
    size_t bytesWritten() const override { return mWritten; }

private:
    unsigned char* mBuffer;
    size_t mLimit;
    size_t mWritten = 0;
};

// Writes a file, created or truncated on construction; isValid() is false when it cannot be
// opened. The file is closed by the destructor.
class SkFILEWStream : public SkWStream {
public:
    explicit SkFILEWStream(const char* path);
    ~SkFILEWStream() override;
    SkFILEWStream(const SkFILEWStream&) = delete;
    SkFILEWStream& operator=(const SkFILEWStream&) = delete;

    bool isValid() const { return mFile != nullptr; }
    bool write(const void* buffer, size_t size) override;
    void flush() override;
    size_t bytesWritten() const override { return mWritten; }
    // Flushes and closes; false when anything buffered could not be written.
    bool close();

private:
    FILE* mFile;
    size_t mWritten = 0;
};

}  // namespace skia
}  // namespace kiv

#endif

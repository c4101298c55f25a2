/*
 * Byte sinks over caller memory or a stdio file, which count the bytes of successful writes. The
 * memory stream borrows its buffer, while the file stream owns its handle until close.
 */
#include "platform/skia/SkStream.h"

#include <string.h>

namespace kiv {
namespace skia {

SkWStream::~SkWStream() = default;

void SkWStream::flush() {}

SkMemoryWStream::SkMemoryWStream(void* buffer, size_t limit)
    : mBuffer(static_cast<unsigned char*>(buffer)), mLimit(buffer != nullptr ? limit : 0) {}

SkMemoryWStream::~SkMemoryWStream() = default;

bool SkMemoryWStream::write(const void* buffer, size_t size) {
    // mWritten never exceeds mLimit, so the subtraction cannot wrap, as mWritten + size could. A
    // null buffer has limit 0 and refuses any non-empty write.
    if (size > mLimit - mWritten) return false;
    if (size == 0) return true;
    memcpy(mBuffer + mWritten, buffer, size);
    mWritten += size;
    return true;
}

SkFILEWStream::SkFILEWStream(const char* path) : mFile(path != nullptr ? fopen(path, "wb") : nullptr) {}

SkFILEWStream::~SkFILEWStream() { close(); }

bool SkFILEWStream::write(const void* buffer, size_t size) {
    if (mFile == nullptr) return false;
    if (size == 0) return true;
    if (fwrite(buffer, 1, size, mFile) != size) return false;
    mWritten += size;
    return true;
}

void SkFILEWStream::flush() {
    if (mFile != nullptr) fflush(mFile);
}

bool SkFILEWStream::close() {
    if (mFile == nullptr) return true;
    const bool ok = fflush(mFile) == 0 && ferror(mFile) == 0;
    const bool closed = fclose(mFile) == 0;
    // Clearing the handle makes a later close, including the destructor's, a no-op returning true.
    mFile = nullptr;
    return ok && closed;
}

}  // namespace skia
}  // namespace kiv

// JPEG compression and decompression of image records, through the backend the user chose:
// "auto" leaves the choice to the library (its one-call functions and toolkit), the others ask
// the codec factories for that kind of codec.
#ifndef KIVJPEG_JPEG_BACKEND_H
#define KIVJPEG_JPEG_BACKEND_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "PXImage.h"
#include "options.h"

namespace kivjpeg {

// Held around every call into the library when a batch runs files in parallel: its codec
// selection and converter hook keep shared state that is not guarded.
std::recursive_mutex& libraryLock();
using LibraryCall = std::lock_guard<std::recursive_mutex>;

// The stream of `img`; false with a reason when no codec took it.
bool encodeJpeg(const PXImage* img, Backend backend, int quality, std::vector<uint8_t>& jpeg, std::string& error);

// A new record holding the decoded image (RGBA for "auto", else NV21 or BGRA), or null with a
// reason.
PXImage* decodeJpeg(const std::vector<uint8_t>& data, Backend backend, std::string& error);

// A new record decoded by the library's 2D layer (PNG and every other format it reads).
PXImage* decodeWithToolkit(const std::vector<uint8_t>& data, std::string& error);

// Words for a toolkit error code.
std::string describeError(int code);

}  // namespace kivjpeg

#endif

// Reading an input whole: a regular file by name, or standard input for "-". Any other kind of
// file (a FIFO, a device, a folder) is refused without blocking on it.
#ifndef KIVJPEG_INPUT_FILE_H
#define KIVJPEG_INPUT_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace kivjpeg {

// The identity of an input for comparing it with the outputs, without opening it; unknown
// when it cannot be found.
FileId inputId(const std::string& path);

bool readInput(const std::string& path, std::vector<uint8_t>& data, std::string& error);

// The first `limit` bytes at most, for reading headers.
bool readInputHead(const std::string& path, size_t limit, std::vector<uint8_t>& data, std::string& error);

}  // namespace kivjpeg

#endif

// Where an output goes and how it is written. A regular file or a new name gets a temporary
// file in the same folder, renamed onto the name only once complete; a symbolic link is
// followed and its final target replaced that way; a FIFO, a character device or any other
// non-regular file is written straight through; "-" is standard output.
#ifndef KIVJPEG_OUTPUT_FILE_H
#define KIVJPEG_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "png_file.h"

namespace kivjpeg {

struct FileId {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId& o) const { return known && o.known && device == o.device && inode == o.inode; }
};

struct Destination {
    enum class Mode { StandardOutput, Atomic, Direct };
    Mode mode = Mode::Atomic;
    std::string name;        // as the user gave it
    std::string target;      // the file that receives the bytes (a link's final target)
    FileId id;               // of the existing target, if any
    mode_t permissions = 0;  // of the file being replaced; 0 for a new name

    bool atomic() const { return mode == Mode::Atomic; }
    // The target as one string for comparing outputs: its folder resolved, then its name.
    std::string key;
};

// "-", a name of a descriptor (/dev/stdout, /dev/fd/N) or an existing FIFO or device: a name
// that says nothing about what it should carry.
bool isStreamName(const std::string& name);

// Resolves `name` without creating or opening anything.
bool planDestination(const std::string& name, Destination& dest, std::string& error);

// One output being written; a destructor without commit() leaves the target as it was.
class OutputFile : public ByteSink {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const Destination& dest, std::string& error);
    bool write(const void* data, size_t size) override;
    bool commit(std::string& error);
    const std::string& error() const override { return mError; }

private:
    void abandon();

    Destination mDest;
    std::string mTemp, mError;
    int mFd = -1;
    int mSlot = -1;
    bool mOwnsFd = false;
};

}  // namespace kivjpeg

#endif

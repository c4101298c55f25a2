// A temporary file beside its final name, renamed into place by commit() and removed otherwise.
#ifndef KIVJPEG_ATOMIC_FILE_H
#define KIVJPEG_ATOMIC_FILE_H

#include <cstddef>
#include <string>

namespace kivjpeg {

class AtomicFile {
public:
    // `suffix` ends the temporary name (the 2D layer chooses JPEG or PNG by the name).
    AtomicFile(const std::string& target, const std::string& suffix);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool ok() const { return mFd >= 0; }
    const std::string& error() const { return mError; }
    const std::string& tempPath() const { return mTemp; }
    bool write(const void* data, size_t size);
    // Closes the descriptor, for writers that open the path themselves.
    void closeDescriptor();
    bool commit();

private:
    std::string mTarget, mTemp, mError;
    int mFd = -1;
    bool mCommitted = false;
};

}  // namespace kivjpeg

#endif

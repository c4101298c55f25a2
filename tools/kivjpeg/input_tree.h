// The files a batch works on: the inputs as given, or with --recursive every picture below the
// folders given, each with the path its output takes below -o FOLDER.
#ifndef KIVJPEG_INPUT_TREE_H
#define KIVJPEG_INPUT_TREE_H

#include <string>
#include <vector>

#include "options.h"

namespace kivjpeg {

struct InputFile {
    std::string path;
    // With --recursive: the input's path made relative and kept inside the output folder
    // ("/", "." and ".." parts dropped), without its extension. Empty otherwise.
    std::string mirrored;
};

// Folders that cannot be read are reported and skipped (`complete` false).
std::vector<InputFile> expandInputs(const Options& opts, bool& complete);

// Creates `path` and the folders above it as needed; false with a reason.
bool makeFolders(const std::string& path, std::string& error);

}  // namespace kivjpeg

#endif

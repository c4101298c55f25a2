/*
 * Turns the inputs of a batch into the list of files to work on, and makes folders for output.
 * Without --recursive the inputs pass through as given. With it, folders are walked depth first in
 * sorted order and filtered by extension, and the files found get a mirrored path that can be put
 * below an output folder. A folder that cannot be opened clears `complete`, and the walk goes on
 * with the rest.
 */
#include "input_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console.h"

namespace kivjpeg {
namespace {

std::string lowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: .jpg gives an empty string, Photo.JPG
    // gives jpg.
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return ext;
}

// A file of the tree the command can read: decode reads JPEG alone.
bool isPictureName(const std::string& name, const Options& opts) {
    if (opts.rawWidth) return true;  // raw pixels have no telling extension
    const std::string ext = lowerExtension(name);
    const bool jpeg = ext == "jpg" || ext == "jpeg";
    const bool other = ext == "png" || ext == "ppm" || ext == "pgm" || ext == "pnm" || ext == "bmp";
    return jpeg || (other && opts.command != "decode");
}

// `path` as parts below the output folder: no root, no ".", no "..", no extension.
std::string mirror(const std::string& path) {
    std::string out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != "." && part != "..") out += (out.empty() ? "" : "/") + part;
        at = slash + 1;
    }
    const size_t slash = out.rfind('/');
    const size_t dot = out.rfind('.');
    // The dot must come after the first character of the last part: a.b/c and x/.jpg stay whole,
    // while in/a.jpg becomes in/a.
    if (dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1)) out.resize(dot);
    return out.empty() ? "stdin" : out;
}

// Every picture below `folder`, in name order; links to folders are not followed, so that a
// loop cannot make the walk endless.
void walk(const std::string& folder, const Options& opts, std::vector<InputFile>& out, bool& complete) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        reportError(folder, strerror(errno));
        complete = false;
        return;
    }
    // Names are collected and the folder closed before going deeper, so that a deep tree does not
    // hold one open handle a level.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            walk(path, opts, out, complete);
        else if (isPictureName(name, opts))
            out.push_back({path, mirror(path)});
    }
}

}  // namespace

std::vector<InputFile> expandInputs(const Options& opts, bool& complete) {
    complete = true;
    std::vector<InputFile> out;
    for (const auto& in : opts.inputs) {
        struct stat st;
        if (!opts.recursive) {
            out.push_back({in, ""});
        } else if (in != "-" && stat(in.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string folder = in;
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            walk(folder, opts, out, complete);
        } else {
            // A file named outright is taken whatever its extension, as is a path that stat cannot
            // find.
            out.push_back({in, mirror(in)});
        }
    }
    return out;
}

bool makeFolders(const std::string& path, std::string& error) {
    size_t at = 0;
    while (at != std::string::npos) {
        // Searching from at + 1 skips a leading slash: /a/b tries /a, then /a/b, the last one when
        // no slash is left. An existing file also gives EEXIST, so the stat below checks that a
        // folder stands at the end.
        at = path.find('/', at + 1);
        const std::string prefix = path.substr(0, at);
        if (prefix.empty() || mkdir(prefix.c_str(), 0777) == 0 || errno == EEXIST) continue;
        error = "cannot create the folder " + prefix + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "is not a folder";
        return false;
    }
    return true;
}

}  // namespace kivjpeg

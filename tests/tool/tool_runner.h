// Runs the kivjpeg binary as a child process and collects its exit status and output, and
// reads back what it wrote.
#ifndef KIV_TESTS_TOOL_TOOL_RUNNER_H
#define KIV_TESTS_TOOL_TOOL_RUNNER_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kivtest {

struct Run {
    int status = -1;
    std::string out, err;
};

// Runs kivjpeg with `args`; with `standins` the stand-in folder is on the loader's path.
Run runTool(const std::vector<std::string>& args, bool standins = true);

// The same with standard input from `stdinPath` and, unless empty, standard output into
// `stdoutPath` (then not collected). A run that hangs is killed and reports status -1.
Run runToolWith(const std::vector<std::string>& args, const std::string& stdinPath, const std::string& stdoutPath,
                bool standins = true);

// runTool() with the process's address space limited to `kib` KiB (ulimit -v), so that large
// allocations fail as they do on a 32-bit system.
Run runToolLimited(const std::vector<std::string>& args, long kib);

// Starts kivjpeg in the background (stand-ins on the loader's path, output not redirected).
pid_t startTool(const std::vector<std::string>& args);

// Pixels of a PNG file as RGBA, or empty.
std::vector<uint8_t> readPngRgba(const std::string& path, int& width, int& height);
// Names in a folder, "." and ".." left out.
std::vector<std::string> listFolder(const std::string& path);

std::string bundled(const std::string& name);  // a file of tests/data/ijg

}  // namespace kivtest

#endif

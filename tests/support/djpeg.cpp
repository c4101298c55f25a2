/*
 * Passes the stream to the djpeg command through files in a temporary directory and parses the PPM
 * it writes; a failing step gives an empty result.
 */
#include "djpeg.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_files.h"

namespace kivtest {

Bytes djpegRgb(const Bytes& jpeg, int& width, int& height) {
    const std::string dir = makeTempDir();
    const std::string in = dir + "/in.jpg", out = dir + "/out.ppm";
    if (!writeFile(in, jpeg)) return {};
    const std::string command = "djpeg -pnm -outfile " + out + " " + in + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    const Bytes ppm = readFile(out);
    const std::string text(ppm.begin(), ppm.end());
    int maxval = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3) return {};
    // One whitespace byte ends a PPM header after maxval, hence the + 1.
    return Bytes(ppm.begin() + consumed + 1, ppm.end());
}

}  // namespace kivtest

#include "tool_runner.h"

#include <dirent.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "test_files.h"

namespace tooltest {
namespace {

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

Run runTool(const std::vector<std::string>& args, bool standins) {
    const std::string dir = kivtest::makeTempDir();
    std::string cmd = "env ";
    cmd += standins ? "LD_LIBRARY_PATH=" + quote(KIV_STANDIN_DIR) : std::string("-u LD_LIBRARY_PATH");
    cmd += " " + quote(kivtest::binaryPath("bin/kivjpeg"));
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(dir + "/out") + " 2>" + quote(dir + "/err") + " </dev/null";
    Run run;
    const int rc = std::system(cmd.c_str());
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    run.out = slurp(dir + "/out");
    run.err = slurp(dir + "/err");
    return run;
}

std::vector<uint8_t> readPngRgba(const std::string& path, int& width, int& height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string bundled(const std::string& name) { return std::string(KIV_SOURCE_DIR) + "/tests/data/ijg/" + name; }

}  // namespace tooltest

#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kivtest {

std::string testdataPath(const std::string& relative) { return std::string(KIV_TESTDATA_DIR) + "/" + relative; }

std::string binaryPath(const std::string& relative) { return std::string(KIV_BINARY_DIR) + "/" + relative; }

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string makeTempDir() {
    char pattern[] = "/tmp/kivtest-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) : std::string("/tmp");
}

}  // namespace kivtest

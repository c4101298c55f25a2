#include "hostile_jpeg.h"

#include <dirent.h>

#include <algorithm>
#include <random>

#include "test_files.h"

namespace kivtest {
namespace {

constexpr std::size_t kEveryPrefixUpTo = 1024;  // headers and tables of every test file fit in this
constexpr std::size_t kSpreadCuts = 48;
constexpr int kCorruptions = 48;

void listJpegs(const std::string& dir, std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        if (entry->d_type == DT_DIR)
            listJpegs(path, out);
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
            out.push_back(path);
    }
    closedir(d);
}

}  // namespace

std::vector<std::string> realJpegFiles() {
    std::vector<std::string> files;
    listJpegs(KIV_TESTDATA_DIR, files);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<HostileInput> hostileVariants(const std::string& file, std::uint32_t seed) {
    const std::vector<unsigned char> whole = readFile(file);
    std::vector<HostileInput> variants;
    const std::string name = file.substr(file.find_last_of('/') + 1);
    auto cut = [&](std::size_t length) {
        variants.push_back({name + " cut at " + std::to_string(length),
                            std::vector<unsigned char>(whole.begin(), whole.begin() + length)});
    };
    const std::size_t headerCuts = std::min(whole.size(), kEveryPrefixUpTo);
    // Prefixes of the headers at every length; decoding them stops early, so they are cheap.
    // The rest: cuts spread evenly, each of which decodes (with warnings) to the end.
    for (std::size_t length = 0; length < headerCuts; ++length) cut(length);
    if (whole.size() > headerCuts) {
        for (std::size_t i = 0; i < kSpreadCuts; ++i) cut(headerCuts + (whole.size() - headerCuts) * i / kSpreadCuts);
    }

    std::mt19937 random(seed);
    for (int i = 0; i < kCorruptions && !whole.empty(); ++i) {
        HostileInput damaged{name + " corruption " + std::to_string(i), whole};
        const int flips = 1 + static_cast<int>(random() % 4);
        // Half of the damage goes to the first kilobyte, where the markers and tables are.
        const std::size_t span = (i % 2 == 0) ? headerCuts : whole.size();
        for (int f = 0; f < flips; ++f) {
            const std::size_t at = random() % span;
            switch (random() % 3) {
                case 0: damaged.bytes[at] = static_cast<unsigned char>(random()); break;
                case 1: damaged.bytes[at] = 0xFF; break;  // a marker where there was none
                default: damaged.bytes[at] ^= static_cast<unsigned char>(1u << (random() % 8)); break;
            }
        }
        variants.push_back(std::move(damaged));
    }
    return variants;
}

}  // namespace kivtest

// The JPEG functions of the toolkit reach the library's one-call functions by opening
// "libkivjpeginterface.so" by name. This program is not linked against the library: it loads it
// by full path, as a client that keeps it in a folder of its own would, and checks that the name
// is answered from the copy already loaded (by its SONAME) rather than searched for.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "PXImage.h"
#include "synthetic.h"
#include "turbo.h"
#include "quram_double.h"
#include "test_files.h"

namespace {

// The record's fields as the C interface lays them out. The program has no definition of the
// C++ class (its type information lives in the library it loads), so it reads records this way.
struct RecordView {
    const void* table;
    unsigned char* data;
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t wrapped;
    uint32_t size;
    uint32_t chromaOffset;
};
const RecordView& view(const PXImage* img) { return *reinterpret_cast<const RecordView*>(img); }

using CreateNewFn = PXImage* (*)(int, int, unsigned);
using CreateEmptyFn = PXImage* (*)(int, int, unsigned);
using DestroyFn = void (*)(PXImage*);
using EncodeFn = PXImage* (*)(const PXImage*, int);
using DecodeFn = int (*)(PXImage*, const void*, unsigned);

const char kLibraryName[] = "libkivjpeginterface.so";

// Replaces every search-path entry `dir` in the file's bytes by as many slashes: the copy then
// searches only "/", where no such library lies. Returns the number of entries replaced.
int blankSearchPath(std::vector<unsigned char>* elf, const std::string& dir) {
    int replaced = 0;
    for (size_t at = 0; at + dir.size() < elf->size(); ++at) {
        if (memcmp(elf->data() + at, dir.data(), dir.size()) != 0) continue;
        const unsigned char before = at == 0 ? 0 : (*elf)[at - 1];
        const unsigned char after = (*elf)[at + dir.size()];
        if ((before != 0 && before != ':') || (after != 0 && after != ':')) continue;
        memset(elf->data() + at, '/', dir.size());
        ++replaced;
    }
    return replaced;
}

int countLoadedCopies() {
    int copies = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* count) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() >= strlen(kLibraryName) &&
                name.compare(name.size() - strlen(kLibraryName), std::string::npos, kLibraryName) == 0)
                ++*static_cast<int*>(count);
            return 0;
        },
        &copies);
    return copies;
}

bool onLoaderPath(const char* variable) {
    const char* value = getenv(variable);
    if (!value) return false;
    std::string paths = value;
    size_t start = 0;
    while (start <= paths.size()) {
        const size_t end = paths.find(':', start);
        const std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && std::filesystem::exists(dir + "/" + kLibraryName)) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Runs an encode and a decode through the toolkit of the library behind `handle`, with the Quram
// double loaded: both succeed only through the one-call functions.
void expectOneCallPath(void* handle, bool onlyCopy) {
    void* quramLibrary = dlopen(KIV_QURAM_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(quramLibrary, nullptr) << dlerror();
    reinterpret_cast<kivquram_reset_fn>(dlsym(quramLibrary, "kivquram_reset"))();
    kivquram_control* quram = reinterpret_cast<kivquram_control_fn>(dlsym(quramLibrary, "kivquram_control_of"))();

    const auto createNew = reinterpret_cast<CreateNewFn>(dlsym(handle, "PXImage_createNew"));
    const auto createEmpty = reinterpret_cast<CreateEmptyFn>(dlsym(handle, "PXImage_createEmpty"));
    const auto destroy = reinterpret_cast<DestroyFn>(dlsym(handle, "PXImage_destroy"));
    const auto encode = reinterpret_cast<EncodeFn>(dlsym(handle, "PXImage_encodeToJpeg"));
    const auto decode = reinterpret_cast<DecodeFn>(dlsym(handle, "PXImage_decodeFromJpeg"));
    ASSERT_TRUE(createNew && createEmpty && destroy && encode && decode);

    // Encoding has no other engine than the one-call encoder.
    PXImage* img = createNew(64, 32, PX_FORMAT_RGBA);
    memset(view(img).data, 0x11, view(img).size);
    PXImage* jpeg = encode(img, 90);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(quram->encodeCalls, 1);
    EXPECT_EQ(view(jpeg).data, quram->encodeResultBuffer);

    // The double's decode answers with its own pattern, which no other path could produce.
    const kivtest::Bytes stream = kivtest::turboEncodeRgba(kivtest::syntheticRgba(8, 8), 8, 8);
    PXImage* decoded = createEmpty(0, 0, PX_FORMAT_RGBA);
    ASSERT_EQ(decode(decoded, stream.data(), static_cast<unsigned>(stream.size())), 0);
    EXPECT_EQ(quram->decodeCalls, 1);
    EXPECT_EQ(view(decoded).width, quram->infoWidth);
    EXPECT_EQ(view(decoded).data[0], KIVQURAM_PATTERN(0));

    if (onlyCopy) {
        EXPECT_EQ(countLoadedCopies(), 1) << "no second copy was loaded by name";
    }
    destroy(decoded);
    destroy(jpeg);
    destroy(img);
}

TEST(SelfLookup, LibraryLoadedFromAFolderOffTheLoaderPathFindsItsOwnFunctions) {
    ASSERT_FALSE(onLoaderPath("LD_LIBRARY_PATH")) << "the library must not be findable by name here";
    ASSERT_EQ(countLoadedCopies(), 0);

    // A copy in a folder of its own whose search path leads nowhere else (its run path is its
    // own folder; a build-tree folder named in the file is blanked all the same): the name can
    // only be answered from the copy in memory.
    const std::string built = KIV_LIBRARY_FILE;
    std::vector<unsigned char> elf = kivtest::readFile(built);
    ASSERT_FALSE(elf.empty());
    blankSearchPath(&elf, std::filesystem::path(built).parent_path().string());
    const std::string folder = kivtest::makeTempDir();
    const std::string copy = folder + "/" + kLibraryName;
    ASSERT_TRUE(kivtest::writeFile(copy, elf));
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);  // the mapping stays valid
        }
    } removeFolder{folder};

    // Its one dependency of the build tree, the platform's log, the process already has (its
    // SONAME then answers the copy's need for it).
    const std::string android = std::filesystem::path(built).parent_path().string() + "/libkivandroid.so";
    ASSERT_NE(dlopen(android.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The loader knows the copy by its SONAME.
    void* byName = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    EXPECT_EQ(byName, handle);
    if (byName) dlclose(byName);

    expectOneCallPath(handle, true);
}

TEST(SelfLookup, LibraryLoadedByFullPathFromTheBuildTreeFindsItsOwnFunctions) {
    ASSERT_FALSE(onLoaderPath("LD_LIBRARY_PATH"));
    void* handle = dlopen(KIV_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    expectOneCallPath(handle, false);
}

}  // namespace

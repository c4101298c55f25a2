// Lossless transforms through the codec interface, against jpegtran (libjpeg-turbo's own program,
// run on the same file with the same options) as the oracle: byte for byte for every turn, crop,
// trim, grey, entropy coding and kept segments, on bundled test images and a photograph.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "kivcodec.h"
#include "test_files.h"
#include "turbo.h"

namespace {

using kivtest::Bytes;

const char* const kJpegtran = "/usr/bin/jpegtran";

struct Output {
    int status = -1;
    Bytes bytes;
};

// jpegtran's result for `args` on `input`; status as the program exits.
Output jpegtran(const std::string& input, const std::vector<std::string>& args) {
    static const std::string dir = kivtest::makeTempDir();
    const std::string out = dir + "/jpegtran.jpg";
    std::remove(out.c_str());
    std::vector<std::string> all = {kJpegtran};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-outfile", out, input});
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stderr)) _exit(127);
        execv(kJpegtran, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Output result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.status != 1) result.bytes = kivtest::readFile(out);
    return result;
}

struct Ours {
    int status = KIVCODEC_ERROR_INTERNAL;
    Bytes bytes;
    std::string error;
    kivcodec_warnings warnings{};
};

Ours transform(const Bytes& jpeg, const kivcodec_transform_options& options) {
    kivcodec_context* ctx = kivcodec_create();
    void* out = nullptr;
    size_t size = 0;
    Ours r;
    r.status = kivcodec_transform(ctx, jpeg.data(), jpeg.size(), &options, &out, &size);
    if (out) r.bytes.assign(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + size);
    kivcodec_free(out);
    r.error = kivcodec_last_error(ctx);
    r.warnings.size = sizeof r.warnings;
    kivcodec_get_warnings(ctx, &r.warnings);
    kivcodec_destroy(ctx);
    return r;
}

// One set of options, in both spellings.
struct Variant {
    std::vector<std::string> args;
    kivcodec_transform_options options;
};

struct Turn {
    const char* name;
    std::vector<std::string> args;
    uint32_t turn;
};

const Turn kTurns[] = {
    {"none", {}, KIVCODEC_TURN_NONE},
    {"rot90", {"-rotate", "90"}, KIVCODEC_TURN_ROTATE_90},
    {"rot180", {"-rotate", "180"}, KIVCODEC_TURN_ROTATE_180},
    {"rot270", {"-rotate", "270"}, KIVCODEC_TURN_ROTATE_270},
    {"fliph", {"-flip", "horizontal"}, KIVCODEC_TURN_FLIP_HORIZONTAL},
    {"flipv", {"-flip", "vertical"}, KIVCODEC_TURN_FLIP_VERTICAL},
    {"transpose", {"-transpose"}, KIVCODEC_TURN_TRANSPOSE},
    {"transverse", {"-transverse"}, KIVCODEC_TURN_TRANSVERSE},
};

kivcodec_transform_options optionsFor(uint32_t turn, uint32_t flags, uint32_t keep = KIVCODEC_KEEP_ALL) {
    kivcodec_transform_options o;
    kivcodec_transform_options_init(&o);
    o.turn = turn;
    o.flags = flags;
    o.keep = keep;
    return o;
}

kivcodec_transform_options withCrop(kivcodec_transform_options o, int w, int h, int x, int y) {
    o.flags |= KIVCODEC_TRANSFORM_CROP;
    o.crop_width = w, o.crop_height = h, o.crop_x = x, o.crop_y = y;
    return o;
}

// The extra options tried with every turn; jpegtran's default copy is comments, ours all.
std::vector<Variant> variantsFor(const Turn& t) {
    const auto o = [&](uint32_t flags, uint32_t keep = KIVCODEC_KEEP_ALL) { return optionsFor(t.turn, flags, keep); };
    std::vector<Variant> v = {
        {{"-copy", "all"}, o(0)},
        {{"-copy", "none"}, o(0, KIVCODEC_KEEP_NONE)},
        {{"-copy", "comments"}, o(0, KIVCODEC_KEEP_COMMENTS)},
        {{"-copy", "icc"}, o(0, KIVCODEC_KEEP_ICC)},
        {{"-copy", "all", "-trim"}, o(KIVCODEC_TRANSFORM_TRIM)},
        {{"-copy", "all", "-grayscale"}, o(KIVCODEC_TRANSFORM_GREY)},
        {{"-copy", "all", "-progressive"}, o(KIVCODEC_TRANSFORM_PROGRESSIVE)},
        {{"-copy", "all", "-optimize"}, o(KIVCODEC_TRANSFORM_OPTIMIZE)},
        {{"-copy", "all", "-crop", "13x9+5+3"}, withCrop(o(0), 13, 9, 5, 3)},
        {{"-copy", "all", "-crop", "16x16+16+16"}, withCrop(o(0), 16, 16, 16, 16)},
        {{"-copy", "all", "-crop", "100x50+17+9", "-trim"}, withCrop(o(KIVCODEC_TRANSFORM_TRIM), 100, 50, 17, 9)},
        {{"-copy", "comments", "-grayscale", "-crop", "20x20+9+9", "-progressive"},
         withCrop(o(KIVCODEC_TRANSFORM_GREY | KIVCODEC_TRANSFORM_PROGRESSIVE, KIVCODEC_KEEP_COMMENTS), 20, 20, 9, 9)},
    };
    auto restart = o(KIVCODEC_TRANSFORM_OPTIMIZE);
    restart.restart_rows = 2;
    v.push_back({{"-copy", "all", "-optimize", "-restart", "2"}, restart});
    for (Variant& each : v) each.args.insert(each.args.end(), t.args.begin(), t.args.end());
    return v;
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

// jpegtran grows the canvas for a crop larger than the picture when nothing turns; the library
// keeps crops within the picture and refuses the rest.
bool cropLeavesPicture(const Bytes& jpeg, const kivcodec_transform_options& o) {
    if (!(o.flags & KIVCODEC_TRANSFORM_CROP)) return false;
    int width = 0, height = 0, sampling = 0, colours = 0;
    tjhandle tj = tjInitDecompress();
    tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height, &sampling, &colours);
    tjDestroy(tj);
    const bool transposed = o.turn == KIVCODEC_TURN_TRANSPOSE || o.turn == KIVCODEC_TURN_TRANSVERSE ||
                            o.turn == KIVCODEC_TURN_ROTATE_90 || o.turn == KIVCODEC_TURN_ROTATE_270;
    const int w = transposed ? height : width, h = transposed ? width : height;
    return o.crop_x + o.crop_width > w || o.crop_y + o.crop_height > h;
}

// Compares every turn and variant on one file (the first `variants` of each turn). A request
// jpegtran refuses must fail with us too.
void expectSameAsJpegtran(const std::string& path, std::size_t variants = 100) {
    const Bytes source = kivtest::readFile(path);
    ASSERT_FALSE(source.empty()) << path;
    int compared = 0;
    for (const Turn& t : kTurns) {
        std::vector<Variant> all = variantsFor(t);
        if (all.size() > variants) all.resize(variants);
        for (const Variant& v : all) {
            const Output theirs = jpegtran(path, v.args);
            const Ours ours = transform(source, v.options);
            SCOPED_TRACE(path + ": jpegtran " + joined(v.args));
            if (cropLeavesPicture(source, v.options)) {
                EXPECT_EQ(KIVCODEC_ERROR_INVALID_ARGUMENT, ours.status);
                continue;
            }
            if (theirs.status == 1) {
                EXPECT_NE(KIVCODEC_OK, ours.status);
                continue;
            }
            ASSERT_EQ(KIVCODEC_OK, ours.status) << ours.error;
            EXPECT_TRUE(theirs.bytes == ours.bytes);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

class Jpegtran : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, access(kJpegtran, X_OK))
            << "jpegtran is the oracle of these tests: bash scripts/install-deps.sh tests (libjpeg-turbo-progs)";
    }
};

}  // namespace

// 227x149 4:2:0 with partial iMCUs on both edges, and the arithmetic-coded copy of it.
TEST_F(Jpegtran, OddSized420) {
    expectSameAsJpegtran(kivtest::testdataPath("ijg/testorig.jpg"));
    expectSameAsJpegtran(kivtest::testdataPath("ijg/testimgari.jpg"));
}

struct Sample {
    const char* file;
    std::size_t variants;  // the larger files try fewer of them
};

class JpegtranSample : public Jpegtran, public ::testing::WithParamInterface<Sample> {};

TEST_P(JpegtranSample, SameBytes) { expectSameAsJpegtran(kivtest::testdataPath(GetParam().file), GetParam().variants); }

// 4:2:2 with restart markers, 4:4:4 RGB, YCCK, CMYK 4:2:0, grey with 2x2 sampling, progressive
// (interleaved and not), an ICC profile, partial iMCUs of one pixel.
INSTANTIATE_TEST_SUITE_P(
    EverySamplingAndColourSpace, JpegtranSample,
    ::testing::Values(Sample{"reftest/mjpeg.jpg", 3}, Sample{"reftest/rgb.jpg", 6}, Sample{"reftest/ycck.jpg", 6},
                      Sample{"reftest/mozilla/jpg-cmyk-2.jpg", 100},
                      Sample{"reftest/grayscale_16x24_sampling2x2.jpg", 100}, Sample{"reftest/progressive3.jpg", 4},
                      Sample{"reftest/non-interleaved-mcu.jpg", 100}, Sample{"reftest/mozilla/jpg-srgb-icc.jpg", 100},
                      Sample{"reftest/mozilla/jpg-size-17x17.jpg", 100}, Sample{"reftest/restarts.jpg", 100}));

// 1280x1024: whole iMCUs, every block mirrored; the segments kept and the tables copied.
TEST_F(Jpegtran, Photograph) { expectSameAsJpegtran(kivtest::debianPhoto("nature/GreenMeadow.jpg"), 2); }

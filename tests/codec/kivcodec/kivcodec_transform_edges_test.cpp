// Lossless transforms where they must refuse, warn or keep what they are given: the statuses of
// each refusal, warnings of a damaged source, an Exif segment that takes the JFIF header's place
// (against jpegtran), and a source of many thousands of segments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "diag/decode_limits.h"
#include "kivcodec.h"
#include "pixels.h"
#include "test_files.h"

namespace {

using kivtest::Bytes;

// What one transform call leaves behind, copied out so that it outlives the context that run()
// destroys.
struct Result {
    int status;
    Bytes bytes;
    kivcodec_warnings warnings;
    std::string error;
};

// Makes a fresh context for each call, so no warnings or error text carry over from an earlier
// run. Null options are passed through as they are.
Result run(const Bytes& jpeg, const kivcodec_transform_options* options) {
    kivcodec_context* ctx = kivcodec_create();
    // The junk start values let the checks below show that a refused call itself writes null and
    // 0; with null and 0 to begin with, an untouched output would look the same.
    void* out = reinterpret_cast<void*>(1);
    size_t size = 7;
    Result r{};
    r.status = kivcodec_transform(ctx, jpeg.data(), jpeg.size(), options, &out, &size);
    if (out) r.bytes.assign(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + size);
    if (r.status != KIVCODEC_OK) {
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0u, size);
    }
    kivcodec_free(out);
    // The record carries its own size, which has to be filled in before the library is asked to
    // write to it.
    r.warnings.size = sizeof r.warnings;
    kivcodec_get_warnings(ctx, &r.warnings);
    // The text is copied into the string while the context still exists; the destroy has to stay
    // after this line and after the warnings are read.
    r.error = kivcodec_last_error(ctx);
    kivcodec_destroy(ctx);
    return r;
}

// Starts from the library's defaults and changes only the turn and flags, so tests set crop,
// restart and keep fields on the returned record.
kivcodec_transform_options options(uint32_t turn, uint32_t flags = 0) {
    kivcodec_transform_options o;
    kivcodec_transform_options_init(&o);
    o.turn = turn;
    o.flags = flags;
    return o;
}

// The segments between the start of the stream and its first frame header, as (marker, data).
std::vector<std::pair<int, Bytes>> segmentsOf(const Bytes& jpeg) {
    // The walk passes over tables and the frame header too and ends at the start of scan (0xDA),
    // where entropy-coded data follows that has no length to step by. Only APP0 to APP15 and
    // comments are collected.
    std::vector<std::pair<int, Bytes>> found;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const int marker = jpeg[at + 1];
        // The big-endian length counts its own two bytes but not the marker. A length of 5 means 3
        // data bytes, from at + 4 up to at + 7, which is also where the next marker stands.
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            found.emplace_back(marker, Bytes(jpeg.begin() + static_cast<long>(at) + 4,
                                             jpeg.begin() + static_cast<long>(at + 2 + length)));
        at += 2 + length;
    }
    return found;
}

// Builds what segmentsOf() takes apart: 3 data bytes get the length 00 05. The length field has 16
// bits and includes itself, so data may hold at most 65533 bytes.
Bytes segment(int marker, const Bytes& data) {
    Bytes s;
    s.reserve(data.size() + 4);
    s.push_back(0xFF);
    s.push_back(static_cast<unsigned char>(marker));
    s.push_back(static_cast<unsigned char>((data.size() + 2) >> 8));
    s.push_back(static_cast<unsigned char>((data.size() + 2) & 0xFF));
    for (unsigned char b : data) s.push_back(b);
    return s;
}

// testorig.jpg (227x149) without its JFIF segment, `first` in its place.
Bytes withFirstSegments(const Bytes& first) {
    const Bytes source = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    // Offsets 0 to 1 hold the start marker, 2 to 3 the first segment's marker and 4 to 5 its
    // length, which counts from offset 4. A length of 16 therefore ends the segment at 20.
    const std::size_t jfifEnd = 4 + static_cast<std::size_t>(source[4] << 8 | source[5]);
    Bytes out(source.begin(), source.begin() + 2);
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), source.begin() + static_cast<long>(jfifEnd), source.end());
    return out;
}

// An Exif segment whose Exif IFD records the picture's 227x149 as ExifImageWidth (SHORT) and
// ExifImageHeight (LONG), in either byte order.
Bytes exifSegment(bool motorola) {
    Bytes t;
    // Every number goes through these two helpers, so the layout below is written once for both
    // byte orders. They append to t by reference, so the order of the calls is the order of the
    // bytes.
    auto u16 = [&](unsigned v) {
        const unsigned char a = static_cast<unsigned char>(v >> 8), b = static_cast<unsigned char>(v);
        t.push_back(motorola ? a : b);
        t.push_back(motorola ? b : a);
    };
    auto u32 = [&](unsigned v) {
        if (motorola)
            u16(v >> 16), u16(v & 0xFFFF);
        else
            u16(v & 0xFFFF), u16(v >> 16);
    };
    t = motorola ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    u16(42), u32(8);
    // Offsets count from the byte-order mark, not from the segment's start. The header takes 8
    // bytes and this directory 2 + 12 + 4 = 18, which puts the next one at 26.
    u16(1), u16(0x8769), u16(4), u32(1), u32(26), u32(0);  // IFD0: the Exif IFD at 26
    // A SHORT fills the first two bytes of its four-byte value field in either byte order, so 227
    // is written as a u16 with a zero u16 after it; u32(227) would put it in the wrong half for
    // Motorola order.
    u16(2), u16(0xA002), u16(3), u32(1), u16(227), u16(0), u16(0xA003), u16(4), u32(1), u32(149), u32(0);
    Bytes data = {'E', 'x', 'i', 'f', 0, 0};
    for (unsigned char b : t) data.push_back(b);
    return segment(0xE1, data);
}

// jpegtran's result of `args` on `jpeg`.
Bytes jpegtran(const Bytes& jpeg, std::vector<std::string> args) {
    // One directory serves all calls, and each call writes over the same in.jpg and out.jpg.
    static const std::string dir = kivtest::makeTempDir();
    const std::string in = dir + "/in.jpg", out = dir + "/out.jpg";
    kivtest::writeFile(in, jpeg);
    args.insert(args.begin(), "/usr/bin/jpegtran");
    args.insert(args.end(), {"-outfile", out, in});
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop; a later
    // insert could move them and leave the pointers dangling.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit ends the child without running the test program's
        // exit handlers or flushing its copied buffers, and 127 makes the parent's check below
        // fail.
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "jpegtran (libjpeg-turbo-progs) is needed";
    return kivtest::readFile(out);
}

// Read once and handed out by reference, so the case table below can refer to it without a copy.
const Bytes& orig() {
    static const Bytes bytes = kivtest::readFile(kivtest::testdataPath("ijg/testorig.jpg"));
    return bytes;
}

}  // namespace

TEST(TransformRefusals, EachHasItsStatusAndLeavesNoOutput) {
    const Bytes cmyk = kivtest::readFile(kivtest::testdataPath("reftest/mozilla/jpg-cmyk-2.jpg"));
    auto crop = options(KIVCODEC_TURN_ROTATE_90, KIVCODEC_TRANSFORM_CROP);
    crop.crop_x = 149;  // the turned picture is 149 wide
    auto restart = options(KIVCODEC_TURN_NONE);
    restart.restart_rows = -1;
    auto negativeCrop = options(KIVCODEC_TURN_NONE, KIVCODEC_TRANSFORM_CROP);
    negativeCrop.crop_width = -8;
    const auto unknownTurn = options(8), unknownFlag = options(KIVCODEC_TURN_NONE, 0x80000000u);
    // 227 is 14 * 16 + 3 and 149 is 9 * 16 + 5, so both edges have partial iMCUs, which a perfect
    // turn may not leave in place.
    const auto perfect = options(KIVCODEC_TURN_ROTATE_90, KIVCODEC_TRANSFORM_PERFECT);
    const auto grey = options(KIVCODEC_TURN_NONE, KIVCODEC_TRANSFORM_GREY);
    const Bytes png = kivtest::readFile(kivtest::testdataPath("ijg/testorig.png"));
    const Bytes twelveBit = kivtest::readFile(kivtest::testdataPath("ijg/monkey12.jpg"));
    // The cases hold references, so each input and options record needs a named variable that
    // lives as long as the table.
    struct Case {
        const char* what;
        const Bytes& input;
        const kivcodec_transform_options& options;
        int status;
    } cases[] = {
        {"partial iMCUs, perfect", orig(), perfect, KIVCODEC_ERROR_UNSUPPORTED},
        {"crop past the turned edge", orig(), crop, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"negative crop", orig(), negativeCrop, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"negative restart", orig(), restart, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"unknown turn", orig(), unknownTurn, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"unknown flag", orig(), unknownFlag, KIVCODEC_ERROR_INVALID_ARGUMENT},
        {"grey of CMYK", cmyk, grey, KIVCODEC_ERROR_UNSUPPORTED},
        {"a PNG", png, grey, KIVCODEC_ERROR_NOT_AN_IMAGE},
        {"12-bit samples", twelveBit, perfect, KIVCODEC_ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        // run() also checks here that the refusal left a null output and a size of 0.
        const Result r = run(c.input, &c.options);
        EXPECT_EQ(c.status, r.status) << c.what << ": " << r.error;
        EXPECT_FALSE(r.error.empty()) << c.what;
    }
}

TEST(TransformRefusals, PerfectAndTrimAcceptWholeIMcus) {
    // 1280x1024 4:2:0: whole 16x16 iMCUs, so perfect passes and trim drops nothing.
    const Bytes photo = kivtest::readFile(kivtest::debianPhoto("nature/GreenMeadow.jpg"));
    // Transverse swaps the axes and mirrors both, so a partial iMCU at either edge would matter.
    // 1280 is 80 * 16 and 1024 is 64 * 16.
    const auto perfect = options(KIVCODEC_TURN_TRANSVERSE, KIVCODEC_TRANSFORM_PERFECT);
    const auto trim = options(KIVCODEC_TURN_TRANSVERSE, KIVCODEC_TRANSFORM_TRIM);
    const Result a = run(photo, &perfect), b = run(photo, &trim);
    ASSERT_EQ(KIVCODEC_OK, a.status) << a.error;
    EXPECT_EQ(a.bytes, b.bytes);
}

TEST(TransformWarnings, CutShortCountedAndFatalWhenStrict) {
    // Two thirds of the file, so the stream ends inside its picture data without an end marker.
    Bytes cut(orig().begin(), orig().begin() + static_cast<long>(orig().size() * 2 / 3));
    const auto plain = options(KIVCODEC_TURN_ROTATE_180);
    const Result r = run(cut, &plain);
    ASSERT_EQ(KIVCODEC_OK, r.status) << r.error;
    // At least one, since the cut may bring further warnings; the truncation itself must come
    // first and be counted once.
    EXPECT_GE(r.warnings.count, 1);
    EXPECT_EQ(KIVCODEC_WARNING_TRUNCATED, r.warnings.first_kind);
    EXPECT_EQ(1, r.warnings.truncated);
    EXPECT_STRNE("", r.warnings.first_text);
    // The same cut stream with the strict flag turns the warning into a refusal, and the warnings
    // can still be read afterwards.
    const auto strict = options(KIVCODEC_TURN_ROTATE_180, KIVCODEC_TRANSFORM_STRICT);
    const Result s = run(cut, &strict);
    EXPECT_EQ(KIVCODEC_ERROR_STRICT, s.status);
    EXPECT_GE(s.warnings.count, 1);
    // An intact stream has none.
    EXPECT_EQ(0, run(orig(), &strict).warnings.count);
}

TEST(TransformLimits, PixelLimitRefusesBeforeReading) {
    // The picture has 227 * 149 = 33823 pixels and the limit is 33822, so it is refused for a
    // single pixel too many.
    const kiv::DecodeLimits small{227 * 149 - 1, kiv::kDefaultMaxMemory, kiv::kDefaultMaxScans};
    kiv::setDecodeLimitsForTesting(&small);
    const auto o = options(KIVCODEC_TURN_ROTATE_90);
    const Result r = run(orig(), &o);
    // The override applies beyond this call, so it is taken back before anything is checked and
    // before small goes out of scope.
    kiv::setDecodeLimitsForTesting(nullptr);
    EXPECT_EQ(KIVCODEC_ERROR_LIMIT, r.status);
    EXPECT_NE(std::string::npos, r.error.find("KIV_MAX_PIXELS")) << r.error;
}

// The first segment an Exif one: the output writes no JFIF header, and a change of size is
// written into the Exif image size, as jpegtran does it.
TEST(TransformSegments, ExifFirstTakesJfifsPlace) {
    for (const bool motorola : {false, true}) {
        const Bytes source = withFirstSegments(exifSegment(motorola));
        // Without a turn the size stays 227x149 and the Exif values still fit; the quarter turn
        // makes it 149x227, so they have to be rewritten.
        for (uint32_t turn : {KIVCODEC_TURN_NONE, KIVCODEC_TURN_ROTATE_90}) {
            const auto o = options(turn);
            const Result ours = run(source, &o);
            ASSERT_EQ(KIVCODEC_OK, ours.status) << ours.error;
            std::vector<std::string> args = {"-copy", "all"};
            if (turn == KIVCODEC_TURN_ROTATE_90) args.insert(args.end(), {"-rotate", "90"});
            EXPECT_EQ(jpegtran(source, args), ours.bytes) << motorola << " " << turn;
            const auto segments = segmentsOf(ours.bytes);
            ASSERT_FALSE(segments.empty());
            EXPECT_EQ(0xE1, segments[0].first);  // no JFIF before it
            if (turn == KIVCODEC_TURN_ROTATE_90) {
                // segmentsOf() returns the data alone, so it is wrapped again to compare whole
                // segments. Equal bytes would mean that the old size was still recorded.
                EXPECT_NE(exifSegment(motorola), segment(0xE1, segments[0].second));
            }
        }
    }
}

// 40,000 comments and APP segments come out in their order, each as it was.
TEST(TransformSegments, ManySegmentsKeptInOrder) {
    Bytes first;
    for (int i = 0; i < 40000; ++i) {
        // The index is stored in the last two bytes, enough for 39999. For i = 300 the text is
        // 'o', 1, 44, and as 300 divides by 3 it goes into a comment.
        const Bytes text = {static_cast<unsigned char>('a' + i % 26), static_cast<unsigned char>(i >> 8),
                            static_cast<unsigned char>(i)};
        for (unsigned char b : segment(i % 3 == 0 ? 0xFE : 0xE5, text)) first.push_back(b);
    }
    const Bytes source = withFirstSegments(first);
    const auto o = options(KIVCODEC_TURN_FLIP_VERTICAL);
    const Result r = run(source, &o);
    ASSERT_EQ(KIVCODEC_OK, r.status) << r.error;
    const auto kept = segmentsOf(r.bytes);
    // The exact count also shows that testorig.jpg brings no further APP or comment segments of
    // its own, so kept[i + 1] belongs to index i.
    ASSERT_EQ(40001u, kept.size());  // the output's own JFIF first
    for (int i = 0; i < 40000; ++i) {
        ASSERT_EQ(i % 3 == 0 ? 0xFE : 0xE5, kept[i + 1].first) << i;
        ASSERT_EQ(static_cast<unsigned char>(i), kept[i + 1].second[2]) << i;
    }
    auto comments = o;
    comments.keep = KIVCODEC_KEEP_COMMENTS;
    // The multiples of 3 from 0 to 39999 number 13333 + 1, and the JFIF header is written even
    // when only comments are kept.
    EXPECT_EQ(1u + 13334u, segmentsOf(run(source, &comments).bytes).size());
}

// A record from an older caller, cut before the crop fields, reads the rest as defaults.
TEST(TransformOptions, ShortRecordAndNullTakeDefaults) {
    auto old = options(KIVCODEC_TURN_ROTATE_180);
    // The size ends just where crop_x begins, so the turn set above still counts while crop_x and
    // the fields after it do not.
    old.size = offsetof(kivcodec_transform_options, crop_x);
    old.crop_width = -5;  // beyond its size: never read
    const Result a = run(orig(), &old);
    ASSERT_EQ(KIVCODEC_OK, a.status) << a.error;
    const auto full = options(KIVCODEC_TURN_ROTATE_180);
    EXPECT_EQ(run(orig(), &full).bytes, a.bytes);
    // Null options mean no turn and every segment kept, hence the comparison with a plain jpegtran
    // copy.
    const Result copy = run(orig(), nullptr);
    ASSERT_EQ(KIVCODEC_OK, copy.status);
    EXPECT_EQ(jpegtran(orig(), {"-copy", "all"}), copy.bytes);
}

// The facts of the last call: a crop's corner moved to the iMCU grid, the source's size and iMCU
// also when the call is refused.
TEST(TransformFacts, CropCornerOnTheGridAndSourceOnRefusal) {
    // The context is handled directly because the facts belong to it, and run() would destroy it
    // before they could be read.
    kivcodec_context* ctx = kivcodec_create();
    auto crop = options(KIVCODEC_TURN_ROTATE_270, KIVCODEC_TRANSFORM_CROP);
    // The corner is given in the turned picture. A height of 0 asks for everything from the corner
    // down to the bottom edge.
    crop.crop_x = 37, crop.crop_y = 20, crop.crop_width = 50, crop.crop_height = 0;
    void* out = nullptr;
    size_t size = 0;
    ASSERT_EQ(KIVCODEC_OK, kivcodec_transform(ctx, orig().data(), orig().size(), &crop, &out, &size));
    kivcodec_free(out);
    kivcodec_transform_facts f{};
    f.size = sizeof f;
    ASSERT_EQ(KIVCODEC_OK, kivcodec_get_transform_facts(ctx, &f));
    EXPECT_EQ(227, f.source_width);
    EXPECT_EQ(149, f.source_height);
    EXPECT_EQ(16, f.imcu_width);
    EXPECT_EQ(32, f.crop_x);  // the turned picture is 149x227, its iMCUs 16x16
    EXPECT_EQ(16, f.crop_y);
    // Moving the corner from 37 to 32 keeps the right edge at 87, so the width grows by 5 to 55.
    // The open height runs from the moved corner, 16, to 227, which gives 211.
    EXPECT_EQ(50 + 5, f.width);
    EXPECT_EQ(227 - 16, f.height);
    const auto perfect = options(KIVCODEC_TURN_ROTATE_90, KIVCODEC_TRANSFORM_PERFECT);
    // The same context is used again, so the facts read next must come from this refused call and
    // not from the crop. A refusal sets out to null, so there is nothing to free.
    EXPECT_EQ(KIVCODEC_ERROR_UNSUPPORTED, kivcodec_transform(ctx, orig().data(), orig().size(), &perfect, &out, &size));
    ASSERT_EQ(KIVCODEC_OK, kivcodec_get_transform_facts(ctx, &f));
    EXPECT_EQ(227, f.source_width);
    EXPECT_EQ(16, f.imcu_height);
    // No picture was written, so the output width is 0 and not the 55 of the call before.
    EXPECT_EQ(0, f.width);
    kivcodec_destroy(ctx);
}

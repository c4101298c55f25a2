// Loading a plug-in the caller names: exactly one attempt, with the lines and priorities of its
// side, and the library open exactly as long as the codec it produced.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "KivJpegCodec.h"
#include "android_log_capture.h"
#include "plugin_control.h"
#include "selection_expectations.h"

using namespace android;
using namespace kivtest;

namespace {

// Calls loadAndCreate on both codec sides with good and bad library and entry names and checks the
// log, the result and whether the library is still open. The cases function builds the table for
// one side, runCases sets the board double for each row, and attempt makes the call and records
// what can only be seen while the codec lives. After each row the library must be closed again,
// whether a codec was made or not.
const std::string kControlledBoard = std::string(KIV_PLUGIN_DOUBLES_DIR) + "/controlled/libkivjpegboard.so";
const std::string kBoardWithoutEntry = std::string(KIV_PLUGIN_DOUBLES_DIR) + "/noentry/libkivjpegboard.so";
const char kMissing[] = "/nonexistent/libkivjpegnothing.so";

// What one call left to observe. The last two flags are taken before the codec is released,
// because afterwards the library should be gone.
struct Attempt {
    std::vector<LogEntry> lines;
    bool codecReturned = false;
    bool loadedWhileAlive = false;
    bool handleMatchesLoader = false;
};

template <typename Codec, typename Job>
Attempt attempt(const char* library, const char* entry) {
    Attempt result;
    Job job{};
    job.format = RAW_NV21;
    AndroidLogCapture capture;
    Codec* codec = Codec::loadAndCreate(&job, library, entry);
    // Copied straight after the call, so that only the lines of loadAndCreate are compared.
    result.lines = capture.entries();
    if (codec) {
        result.codecReturned = true;
        result.loadedWhileAlive = isLoaded(library);
        // RTLD_NOLOAD opens nothing new: it gives the handle of a library that is already loaded,
        // or null. A handle obtained this way still counts as an opening, so without the dlclose
        // below the library would stay loaded and the final check in runCases would fail.
        void* loaderHandle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
        result.handleMatchesLoader = loaderHandle && loaderHandle == codec->mLibHandle;
        if (loaderHandle) dlclose(loaderHandle);
        EXPECT_EQ(0, Codec::release(codec));
    }
    return result;
}

// One row of the table, shared by both sides. A null entrySuffix selects the side's usual entry
// point, and a row that works expects no line, so its priorities and text go unused.
struct Case {
    const char* name;
    std::string library;
    const char* entrySuffix;  // "Encoder"/"Decoder" appended to "create_KivJpeg", or a full name
    bool refuse;
    bool works;
    // Expected single line: priority on the encoder side, on the decoder side, and its text.
    int encoderPriority;
    // Android's priorities are 5 for a warning and 6 for an error. A missing library is a warning
    // for the encoder but an error for the decoder; the other failing rows agree on both sides.
    int decoderPriority;
    std::string text;
};

std::vector<Case> cases(bool encoder) {
    const std::string entry = encoder ? "create_KivJpegEncoder" : "create_KivJpegDecoder";
    return {
        {"missing library", kMissing, nullptr, false, false, 5, 6,
         std::string("System library ") + kMissing + " was not found!"},
        {"library not on the loader's path", "libkivjpegboard.so", nullptr, false, false, 5, 6,
         "System library libkivjpegboard.so was not found!"},
        {"missing entry point", kBoardWithoutEntry, nullptr, false, false, 6, 6,
         "Entry-point '" + entry + "' for jpeg codec was not found!"},
        {"entry point of another name", kControlledBoard, "create_KivJpegNothing", false, false, 6, 6,
         "Entry-point 'create_KivJpegNothing' for jpeg codec was not found!"},
        {"refusing entry point", kControlledBoard, nullptr, true, false, 5, 5,
         "Unable to load codec from " + kControlledBoard + ". The input image might be incompatible."},
        {"working entry point", kControlledBoard, nullptr, false, true, 0, 0, ""},
    };
}

template <typename Codec, typename Job>
void runCases(bool encoder) {
    const int side = encoder ? KIVDOUBLE_ENCODER : KIVDOUBLE_DECODER;
    const std::string defaultEntry = encoder ? "create_KivJpegEncoder" : "create_KivJpegDecoder";
    for (const Case& c : cases(encoder)) {
        SCOPED_TRACE(std::string(encoder ? "encoder: " : "decoder: ") + c.name);
        // Clears the counts of the previous row, since created and deleted are compared with exact
        // numbers below.
        kivdouble_reset();
        kivdouble_control* board = kivdouble_control_of(KIVDOUBLE_BOARD, side);
        board->refuse = c.refuse;
        const std::string entry = c.entrySuffix ? c.entrySuffix : defaultEntry;
        const Attempt result = attempt<Codec, Job>(c.library.c_str(), entry.c_str());

        EXPECT_EQ(c.works, result.codecReturned);
        if (c.works) {
            EXPECT_TRUE(result.lines.empty()) << formatLogLines(result.lines);
            EXPECT_TRUE(result.loadedWhileAlive);
            EXPECT_TRUE(result.handleMatchesLoader) << "mLibHandle is not the library's handle";
            EXPECT_EQ(1, board->created);
            // Already 1 here, because attempt released the codec before it returned.
            EXPECT_EQ(1, board->deleted);
        } else {
            const int priority = encoder ? c.encoderPriority : c.decoderPriority;
            // The whole log is compared with a single line, so a second attempt that logged
            // anything would fail the row.
            EXPECT_EQ(formatLogLines({{priority, "KivJpegInterface", c.text}}), formatLogLines(result.lines));
            EXPECT_EQ(0, board->created);
        }
        EXPECT_FALSE(isLoaded(c.library)) << c.library << " left open";
    }
}

TEST(LoadAndCreate, EncoderMakesOneAttemptWithTheNamedLibraryAndEntryPoint) {
    runCases<KivJpegEncoder, jpeg_encoder>(true);
}

TEST(LoadAndCreate, DecoderMakesOneAttemptWithTheNamedLibraryAndEntryPoint) {
    runCases<KivJpegDecoder, jpeg_decoder>(false);
}

// A null library name is reported like a missing library and a null entry name like a missing
// entry point, with one line each. Passing null on to dlopen would not fail, as it gives a handle
// for the main program, so the first case needs its own answer.
TEST(LoadAndCreate, NullNamesOpenNothing) {
    jpeg_encoder job{};
    AndroidLogCapture capture;
    EXPECT_EQ(nullptr, KivJpegEncoder::loadAndCreate(&job, nullptr, "create_KivJpegEncoder"));
    EXPECT_EQ(nullptr, KivJpegEncoder::loadAndCreate(&job, kControlledBoard.c_str(), nullptr));
    EXPECT_EQ(formatLogLines({{5, "KivJpegInterface", "System library (null) was not found!"},
                              {6, "KivJpegInterface", "Entry-point '(null)' for jpeg codec was not found!"}}),
              formatLogLines(capture.entries()));
    // The second call named a real library, which must not stay open after the entry point was
    // refused.
    EXPECT_FALSE(isLoaded(kControlledBoard));
}

}  // namespace

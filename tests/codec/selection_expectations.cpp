/*
 * Predicts the log lines and the chosen backend of a codec factory walk without calling the
 * factory. expectedWalk takes the order from candidateOrder, asks the caller's stateOf about one
 * candidate after another, appends that candidate's lines through addPluginLines or
 * addBuiltinLines, and stops at the first one that accepts. The remaining functions map a
 * candidate to its state, file, names or control index. Nothing is kept between calls; isLoaded
 * alone depends on the state of the process, which it asks of the dynamic loader.
 */
#include "selection_expectations.h"

#include <dlfcn.h>

#include "plugin_control.h"

namespace kivtest {

namespace {

constexpr int kDebug = 3;
constexpr int kWarn = 5;
constexpr int kError = 6;
const char kInterface[] = "KivJpegInterface";
const char kLibjpeg[] = "KivJpegLibjpeg";

LogEntry line(int priority, const std::string& text) { return {priority, kInterface, text}; }

// The decoder's ArcSoft fallback line depends on the candidate and not on its state, so it comes
// first and appears even when the plug-in accepts. An absent ArcSoft decoder therefore leaves two
// lines, the fallback warning and then the "not found" error, while an accepting one leaves just
// the warning.
void addPluginLines(Side side, Candidate candidate, State state, std::vector<LogEntry>& lines) {
    const std::string file = pluginFile(candidate);
    const char* entry = side == Side::kEncoder ? "create_KivJpegEncoder" : "create_KivJpegDecoder";
    if (side == Side::kDecoder && candidate == Candidate::kArcsoft)
        lines.push_back(line(kWarn, "Jpeg engine could not load any codec. Fallback to Arcsoft codec."));
    switch (state) {
        case State::kAbsent:
            // The same missing library is a warning for the encoder and an error for the decoder.
            lines.push_back(
                line(side == Side::kEncoder ? kWarn : kError, "System library " + file + " was not found!"));
            break;
        case State::kNoEntry:
            lines.push_back(line(kError, std::string("Entry-point '") + entry + "' for jpeg codec was not found!"));
            break;
        case State::kRefusing:
            lines.push_back(
                line(kWarn, "Unable to load codec from " + file + ". The input image might be incompatible."));
            break;
        case State::kAccepting: break;
    }
}

// The line that announces a built-in backend comes before its outcome, so an accepting libjpeg
// still leaves one line. A refusal adds a second one, under the libjpeg tag instead of the
// interface tag.
void addBuiltinLines(Side side, Candidate candidate, State state, int format, std::vector<LogEntry>& lines) {
    if (candidate == Candidate::kLibjpeg) {
        if (side == Side::kEncoder) {
            lines.push_back(line(kDebug, "Could not load HW codec. Trying libjpeg."));
            if (state != State::kAccepting)
                lines.push_back({kError, kLibjpeg, "Unsupported format in libjpeg encoder: " + std::to_string(format)});
        } else {
            lines.push_back(line(kWarn, "Jpeg engine could not load any codec. Fallback to libjpeg."));
            if (state != State::kAccepting)
                lines.push_back({kError, kLibjpeg, "Unsupported format in libjpeg decoder: " + std::to_string(format)});
        }
    } else {
        lines.push_back(line(kDebug, "Could not load any codec. Trying Skia."));  // refuses silently
    }
}

}  // namespace

// Types outside 1 to 4 share the default order, so an unknown value is still a valid input here.
std::vector<Candidate> candidateOrder(Side side, int type) {
    using C = Candidate;
    std::vector<Candidate> order;
    switch (type) {
        case 1: order = {C::kBoard}; break;
        case 2: order = {C::kLibjpeg, C::kSkia, C::kArcsoft}; break;
        case 3: order = {C::kArcsoft}; break;
        case 4: order = {C::kQuram, C::kBoard, C::kLibjpeg, C::kSkia, C::kArcsoft}; break;
        default: order = {C::kBoard, C::kLibjpeg, C::kSkia, C::kArcsoft}; break;
    }
    // The decoder has no Skia candidate. Dropping it keeps the others in their order: type 2
    // becomes libjpeg, then ArcSoft.
    if (side == Side::kDecoder) {
        std::vector<Candidate> withoutSkia;
        for (Candidate c : order)
            if (c != C::kSkia) withoutSkia.push_back(c);
        order = withoutSkia;
    }
    return order;
}

// Example: encoder, type 4, format 2, all plug-ins absent. Quram and board each leave a "not
// found" warning, libjpeg leaves its debug line and accepts, so `tried` holds three candidates and
// Skia and ArcSoft are not asked.
ExpectedWalk expectedWalk(Side side, int type, int format, const std::function<State(Candidate)>& stateOf) {
    ExpectedWalk walk;
    for (Candidate candidate : candidateOrder(side, type)) {
        const State state = stateOf(candidate);
        walk.tried.push_back(candidate);
        if (isPlugin(candidate))
            addPluginLines(side, candidate, state, walk.lines);
        else
            addBuiltinLines(side, candidate, state, format, walk.lines);
        // The lines and the `tried` entry are added before this check, so the accepting candidate
        // is part of both. If no candidate accepts, `found` stays false.
        if (state == State::kAccepting) {
            walk.found = true;
            walk.chosen = candidate;
            break;
        }
    }
    return walk;
}

State libjpegState(Side side, int format) {
    // Both sides take formats 0, 1 and 2; format 8 is accepted by the encoder alone and format 5
    // by the decoder alone.
    const bool takes = side == Side::kEncoder ? (format == 0 || format == 1 || format == 2 || format == 8)
                                              : (format == 0 || format == 1 || format == 2 || format == 5);
    return takes ? State::kAccepting : State::kRefusing;
}

State skiaState(int format) { return format == 9 ? State::kAccepting : State::kRefusing; }

bool isPlugin(Candidate candidate) {
    return candidate == Candidate::kBoard || candidate == Candidate::kQuram || candidate == Candidate::kArcsoft;
}

// The built-in backends have no file and give an empty string, so callers check isPlugin first.
const char* pluginFile(Candidate candidate) {
    switch (candidate) {
        case Candidate::kBoard: return "libkivjpegboard.so";
        case Candidate::kQuram: return "libkivjpegquram.so";
        case Candidate::kArcsoft: return "libkivjpegarcsoft.so";
        default: return "";
    }
}

// checkFactoryWalk compares these strings with codecName() for equality, so they must match the
// codecs' own text exactly.
std::string codecNameOf(Candidate candidate) {
    switch (candidate) {
        case Candidate::kBoard: return "board double";
        case Candidate::kQuram: return "quram double";
        case Candidate::kArcsoft: return "arcsoft double";
        case Candidate::kLibjpeg: return "LibJpeg";
        case Candidate::kSkia: return "Skia";
    }
    return "";
}

std::string describe(Candidate candidate) {
    switch (candidate) {
        case Candidate::kBoard: return "board";
        case Candidate::kQuram: return "quram";
        case Candidate::kArcsoft: return "arcsoft";
        case Candidate::kLibjpeg: return "libjpeg";
        case Candidate::kSkia: return "skia";
    }
    return "";
}

// The default branch also catches the built-in backends, so pass plug-in candidates only.
int controlIndexOf(Candidate candidate) {
    switch (candidate) {
        case Candidate::kBoard: return KIVDOUBLE_BOARD;
        case Candidate::kQuram: return KIVDOUBLE_QURAM;
        default: return KIVDOUBLE_ARCSOFT;
    }
}

bool isLoaded(const std::string& library) {
    // RTLD_NOLOAD yields a handle only for a library that is already resident, but that handle
    // still counts as a reference. Without the dlclose below, the question itself would keep the
    // library loaded and spoil later checks.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

}  // namespace kivtest

// What a host program sees of the library's log on a Linux host: by default warnings and errors
// only, on standard output (the toolkit's sink) and standard error (the Android log); KIV_LOG and
// __android_log_set_minimum_priority choose another minimum. Each case runs a probe program in a
// fresh process, since the variable is read once per process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "test_files.h"

namespace {

struct Output {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `environment` is put before the command as is ("KIV_LOG=info", or "-u KIV_LOG").
Output runProbe(const std::string& environment, const std::string& argument) {
    const std::string dir = kivtest::makeTempDir();
    const std::string command = "env " + environment + " '" + kivtest::binaryPath("bin/log_defaults_probe") + "' " +
                                argument + " >'" + dir + "/out' 2>'" + dir + "/err' </dev/null";
    Output output;
    const int rc = std::system(command.c_str());
    output.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    output.out = slurp(dir + "/out");
    output.err = slurp(dir + "/err");
    return output;
}

// Levels 0 and 1 log at debug priority, 2 at info, 3 at warning, 4 at error.
std::string sinkLines(int fromLevel) {
    static const char* const kPrefix[] = {"[V]", "[D]", "[I]", "[W]", "[E]"};
    std::string lines;
    for (int level = fromLevel; level <= 4; ++level)
        lines += std::string(kPrefix[level]) + " level " + std::to_string(level) + "\n";
    return lines;
}

std::string androidLines(int fromLevel) {
    static const char kLetter[] = {'D', 'D', 'I', 'W', 'E'};
    std::string lines;
    for (int level = fromLevel; level <= 4; ++level)
        lines += std::string(1, kLetter[level]) + "/kivcamera: level " + std::to_string(level) + "\n";
    return lines;
}

struct Case {
    const char* environment;
    const char* argument;  // minimum priority set by the program itself, or ""
    int firstLevel;        // lowest toolkit level written; 5: none
    bool afterChange;      // whether the debug message logged after changing KIV_LOG shows
};

const Case kCases[] = {
    {"-u KIV_LOG", "", 3, false},                                      // default: warnings and errors
    {"KIV_LOG=", "", 3, false},       {"KIV_LOG=loud", "", 3, false},  // an unknown name keeps the default
    {"KIV_LOG=verbose", "", 0, true}, {"KIV_LOG=debug", "", 0, true},  {"KIV_LOG=INFO", "", 2, false},
    {"KIV_LOG=warn", "", 3, false},   {"KIV_LOG=error", "", 4, false}, {"KIV_LOG=silent", "", 5, false},
    {"KIV_LOG=silent", "3", 0, true},  // the program's own choice wins over the variable
    {"-u KIV_LOG", "8", 5, false},
};

TEST(LogDefaults, MinimumPriorityFromTheEnvironmentOrTheProgram) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.environment << " " << c.argument);
        const Output output = runProbe(c.environment, c.argument);
        ASSERT_EQ(output.status, 0) << output.err;
        std::string out = sinkLines(c.firstLevel);
        std::string err = androidLines(c.firstLevel);
        if (c.afterChange) {
            out += "[D] after the change\n";
            err += "D/kivcamera: after the change\n";
        }
        EXPECT_EQ(output.out, out);
        EXPECT_EQ(output.err, err);
    }
}

}  // namespace

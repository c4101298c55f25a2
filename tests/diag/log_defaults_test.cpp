// What a host program sees of the library's log on a Linux host. The initial sink copies nothing
// to standard output unless KIV_LOG names a level; DefaultLogMsg prints every level there; the
// Android log stand-in writes warnings and errors to standard error by default, each distinct
// line once with its repeats counted. Each case runs a probe program in a fresh process, since
// the variable is read once per process; what reaches the Android log is taken from its capture
// hook, which the probe writes to a file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

struct Output {
    int status = -1;
    std::string out, err, entries;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `environment` is put before the command as is ("KIV_LOG=info", or "-u KIV_LOG").
Output runProbe(const std::string& environment, const std::string& arguments) {
    const std::string dir = kivtest::makeTempDir();
    const std::string command = "env " + environment + " '" + kivtest::binaryPath("bin/log_defaults_probe") + "' '" +
                                dir + "/entries' " + arguments + " >'" + dir + "/out' 2>'" + dir + "/err' </dev/null";
    Output output;
    const int rc = std::system(command.c_str());
    output.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    output.out = slurp(dir + "/out");
    output.err = slurp(dir + "/err");
    output.entries = slurp(dir + "/entries");
    return output;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The levels the probe logs, with the prefix the sinks print and the Android log priority.
struct Level {
    int level;
    const char* prefix;
    int priority;
    char letter;
};
const Level kLevels[] = {{0, "[V]", 3, 'D'}, {1, "[D]", 3, 'D'}, {2, "[I]", 4, 'I'}, {3, "[W]", 5, 'W'},
                         {4, "[E]", 6, 'E'}, {7, "[V]", 3, 'D'}, {-1, "[V]", 3, 'D'}};
constexpr int kNone = 9;  // above every priority

struct Case {
    const char* environment;
    int programMinimum;  // set by the probe through the Android log's own call; 0: not set
    int copyMinimum;     // lowest priority the initial sink copies to standard output
    int errMinimum;      // lowest priority the stand-in writes to standard error
};

const Case kCases[] = {
    {"-u KIV_LOG", 0, kNone, 5},  // default: no copy, warnings and errors on standard error
    {"KIV_LOG=", 0, kNone, 5},
    {"KIV_LOG=loud", 0, kNone, 5},  // an unknown name keeps the default
    {"KIV_LOG=verbose", 0, 2, 2},
    {"KIV_LOG=debug", 0, 3, 3},
    {"KIV_LOG=INFO", 0, 4, 4},
    {"KIV_LOG=warn", 0, 5, 5},
    {"KIV_LOG=error", 0, 6, 6},
    {"KIV_LOG=silent", 0, kNone, 8},
    // The program's own minimum governs the log's lines only.
    {"KIV_LOG=silent", 3, kNone, 3},
    {"KIV_LOG=debug", 8, 3, 8},
};

TEST(LogDefaults, SinksAndLogFollowKivLogForEveryLevel) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.environment << " minimum " << c.programMinimum);
        const Output output = runProbe(c.environment,
                                       c.programMinimum ? "levels " + std::to_string(c.programMinimum) : "levels");
        ASSERT_EQ(output.status, 0) << output.err;
        std::string out, err, entries;
        for (const Level& l : kLevels) {
            const std::string initial = "initial sink level " + std::to_string(l.level);
            if (l.priority >= c.copyMinimum) out += std::string(l.prefix) + " " + initial + "\n";
            out += std::string(l.prefix) + " default sink level " + std::to_string(l.level) + "\n";
            const std::string entry = std::string(1, l.letter) + "/kivcamera: " + initial + "\n";
            if (l.priority >= c.errMinimum) err += entry;
            entries += entry;
        }
        // KIV_LOG changed after the first message: nothing else changes.
        if (3 >= c.copyMinimum) out += "[D] after the change\n";
        if (3 >= c.errMinimum) err += "D/kivcamera: after the change\n";
        entries += "D/kivcamera: after the change\n";
        EXPECT_EQ(output.out, out);
        EXPECT_EQ(output.err, err);
        EXPECT_EQ(output.entries, entries);
    }
}

// "LINE ... repeated N times" (or "1 time"): the line and N.
bool isCountLine(const std::string& text, std::string& line, long long& repeats) {
    const std::string marker = " ... repeated ";
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) return false;
    std::istringstream rest(text.substr(at + marker.size()));
    std::string unit, extra;
    if (!(rest >> repeats >> unit) || (rest >> extra)) return false;
    if (unit != (repeats == 1 ? "time" : "times")) return false;
    line = text.substr(0, at);
    return true;
}

// Every distinct warning and error of a busy run reaches standard error once, and the count line
// (or lines, should the run outlast the report interval) accounts for each repeat; nothing else
// is written. At KIV_LOG=verbose every message is written as it comes.
TEST(LogDefaults, RepeatsOfABusyRunAreCountedNotPrinted) {
    const int kTrips = 200;
    const Output output = runProbe("-u KIV_LOG", "roundtrips " + std::to_string(kTrips));
    ASSERT_EQ(output.status, 0) << output.err;
    std::map<std::string, int> logged;  // warnings and errors through the hook, by line
    std::vector<std::string> order;
    for (const std::string& line : linesOf(output.entries)) {
        if (line[0] != 'W' && line[0] != 'E') continue;
        if (logged[line]++ == 0) order.push_back(line);
    }
    ASSERT_FALSE(order.empty()) << "the run logged no warning: nothing to count";

    std::map<std::string, int> written, counted;
    std::vector<std::string> writtenOrder;
    for (const std::string& line : linesOf(output.err)) {
        std::string countedLine;
        long long repeats = 0;
        if (isCountLine(line, countedLine, repeats)) {
            counted[countedLine] += static_cast<int>(repeats);
        } else if (written[line]++ == 0) {
            writtenOrder.push_back(line);
        }
    }
    EXPECT_EQ(writtenOrder, order) << output.err;
    for (const auto& entry : logged) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(written[entry.first], 1);
        EXPECT_EQ(counted[entry.first], entry.second - 1);
    }
    EXPECT_LE(linesOf(output.err).size(), 3 * order.size()) << output.err;

    const Output verbose = runProbe("KIV_LOG=verbose", "roundtrips 20");
    ASSERT_EQ(verbose.status, 0);
    EXPECT_EQ(verbose.err, verbose.entries);
}

}  // namespace

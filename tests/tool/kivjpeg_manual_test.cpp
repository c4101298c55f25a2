// The manual page and the bash completion against the tool's help: every command and option the
// help names is in both, so a new option cannot be forgotten by either.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "test_files.h"
#include "tool_runner.h"

using kivtest::runTool;

namespace {

// Blank lines are kept, which commandsOfHelp() relies on to find the end of its list. A last line
// without a newline counts too.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> commandsOfHelp() {
    const auto run = runTool({"--help"});
    EXPECT_EQ(0, run.status);
    std::vector<std::string> commands;
    bool listing = false;
    for (const std::string& line : linesOf(run.out)) {
        if (line == "commands:") {
            listing = true;
        } else if (listing && line.empty()) {
            break;
        } else if (listing) {
            // Drops the two-space indent and cuts at the next space: in "  rotate  ..." that space
            // is at 8, which leaves 6 characters. A name with no text after it is taken to the end
            // of the line.
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return commands;
}

// The option names that open a help line or a page's tag: "-q, --quality Q" gives -q and
// --quality.
void addOptionNames(const std::string& text, std::set<std::string>& options) {
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A comma promises another name. For "-q, --quality Q" the comma is removed from "-q" and
        // the loop goes on; "--quality" has none, so it stops before the argument Q.
        const bool more = word.back() == ',';
        if (more) word.pop_back();
        if (word[0] != '-') break;
        options.insert(word);
        if (!more) break;
    }
}

// Every option name on an option line of a command's help, aliases too ("-q, --quality Q").
std::set<std::string> optionsOfHelp(const std::string& command) {
    const auto run = runTool({command, "--help"});
    EXPECT_EQ(0, run.status) << command;
    std::set<std::string> options;
    for (const std::string& line : linesOf(run.out)) {
        // Two spaces and a dash mark an option line; wrapped text indented further is passed over.
        if (line.compare(0, 3, "  -") != 0) continue;
        addOptionNames(line, options);
    }
    return options;
}

// What the completion offers for the words typed so far (the last one being completed).
std::set<std::string> complete(const std::vector<std::string>& words) {
    // Does by hand what Bash does on Tab: it loads the completion, fills in the words and calls
    // the function. The words go into single quotes, so none of them may contain one.
    std::string script = "source '" + std::string(KIV_SOURCE_DIR) +
                         "/tools/kivjpeg/share/kivjpeg.bash'; COMP_WORDS=('" + kivtest::binaryPath("bin/kivjpeg") + "'";
    for (const std::string& w : words) script += " '" + w + "'";
    // Word 0 is the program, so the index of the last word equals words.size(): for convert,
    // --type and an empty word it is 3. With nothing to offer, printf still prints one blank line,
    // which is skipped below.
    script += "); COMP_CWORD=" + std::to_string(words.size()) + "; _kivjpeg; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // Running the script from a file spares it a second round of shell quoting inside the popen
    // command.
    const std::string file = kivtest::makeTempDir() + "/complete.sh";
    FILE* f = fopen(file.c_str(), "w");
    fputs(script.c_str(), f);
    fclose(f);
    FILE* pipe = popen(("bash --norc '" + file + "'").c_str(), "r");
    std::string out;
    char buf[4096];
    // Reads to the end of the output before pclose, so the script is not cut off while still
    // writing.
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    EXPECT_EQ(0, pclose(pipe));
    std::set<std::string> offered;
    for (const std::string& line : linesOf(out))
        if (!line.empty()) offered.insert(line);
    return offered;
}

std::string readText(const std::string& path) {
    const auto bytes = kivtest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The option names of the page's tagged paragraphs (".TP" then ".B \\-q, \\-\\-quality Q").
std::set<std::string> optionsOfPage(const std::string& section) {
    std::set<std::string> options;
    const auto lines = linesOf(section);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP" || lines[i + 1].compare(0, 3, ".B ") != 0) continue;
        std::string tag;
        // Skips a backslash that stands before a dash and keeps the dash, starting after the ".B "
        // prefix, so the tag reads like the help line and addOptionNames() can take both.
        for (size_t k = 3; k < lines[i + 1].size(); ++k)
            if (lines[i + 1].compare(k, 2, "\\-") != 0) tag += lines[i + 1][k];
        addOptionNames(tag, options);
    }
    return options;
}

// The opposite of the unescaping in optionsOfPage(): "[-o" becomes "[\-o", as the page spells it.
std::string roffEscaped(std::string text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

}  // namespace

TEST(KivjpegCompletion, OffersEveryCommandAndOptionOfTheHelp) {
    const auto commands = commandsOfHelp();
    // Guards the loops below, which would pass without checking anything if the help were no
    // longer parsed.
    ASSERT_GE(commands.size(), 7u);
    const auto offered = complete({""});
    for (const std::string& c : commands) EXPECT_TRUE(offered.count(c)) << c;
    EXPECT_TRUE(offered.count("--help"));
    EXPECT_TRUE(offered.count("--version"));
    for (const std::string& c : commands) {
        const auto options = optionsOfHelp(c);
        ASSERT_FALSE(options.empty()) << c;
        // The sets must be equal, so an option that the completion offers and the help does not
        // name fails as well.
        EXPECT_EQ(options, complete({c, "-"})) << c;
        for (const std::string& o : complete({c, "--"})) EXPECT_EQ(0u, o.compare(0, 2, "--")) << c << " " << o;
    }
}

TEST(KivjpegCompletion, OffersTheWordsAnOptionTakes) {
    struct Case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    const Case cases[] = {
        {{"convert", "--type", ""}, {"jpg", "png", "raw", "pnm", "bmp"}},
        {{"convert", "--copy", ""}, {"none", "comments", "icc", "all"}},
        {{"encode", "--sample", "4"}, {"444", "422", "420"}},
        {{"rotate", "--flip", "h"}, {"horizontal"}},
        {{"rotate", "--angle", ""}, {"90", "180", "270"}},
        {{"convert", "--backend", "a"}, {"auto", "arcsoft"}},
        {{"decode", "--format", "NV"}, {"NV21", "NV12"}},
        {{"convert", "-q", ""}, {}},  // a number: nothing to guess
        {{"crop", "--crop", ""}, {}},
    };
    // The offers are compared as whole sets, so a word that does not fit the typed prefix is a
    // failure, as is a guess where a number is expected.
    for (const Case& c : cases) EXPECT_EQ(c.offered, complete(c.words)) << c.words[0] << " " << c.words[1];
}

TEST(KivjpegCompletion, CompletesFileNames) {
    const std::string dir = kivtest::makeTempDir();
    // The space in the name shows that the completion does not split a file name into two offers.
    kivtest::writeFile(dir + "/photo one.jpg", std::vector<uint8_t>{1});
    EXPECT_EQ(std::set<std::string>{dir + "/photo one.jpg"}, complete({"info", dir + "/pho"}));
    EXPECT_EQ(std::set<std::string>{dir + "/photo one.jpg"}, complete({"convert", "-o", dir + "/p"}));
}

// The build writes the page from the help; each command's section names its synopsis and every
// option, and groff reads it without a warning.
TEST(KivjpegManual, NamesEveryCommandAndOptionOfTheHelp) {
#ifndef KIVJPEG_MANUAL_BUILT
    GTEST_SKIP() << "this build cannot run the tool to write its manual page";
#endif
    const std::string path = kivtest::binaryPath("share/man/man1/kivjpeg.1");
    const std::string page = readText(path);
    ASSERT_FALSE(page.empty()) << path;
    EXPECT_EQ(0u, page.find(".TH KIVJPEG 1"));
    for (const std::string& c : commandsOfHelp()) {
        // The newlines on both sides keep a command from matching a section whose name merely
        // begins with it.
        const size_t section = page.find("\n.SS " + c + "\n");
        ASSERT_NE(std::string::npos, section) << c;
        const size_t end = page.find("\n.SS ", section + 1);
        // The section ends where the next one starts, or at the end of the page for the last one,
        // so an option documented under another command does not count.
        const std::string body = page.substr(section, end == std::string::npos ? std::string::npos : end - section);
        const auto usage = runTool({c, "--help"}).out;
        // 15 is the length of "usage: kivjpeg ", so this takes the rest of the first line, from
        // the command's name on.
        const std::string synopsis = usage.substr(std::string("usage: kivjpeg ").size(), usage.find('\n') - 15);
        EXPECT_NE(std::string::npos, body.find(roffEscaped(synopsis))) << c;
        EXPECT_EQ(optionsOfHelp(c), optionsOfPage(body)) << c;
    }
    // The checks above have already run by now, so a machine without groff skips just the
    // formatting check.
    if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    const std::string errors = kivtest::makeTempDir() + "/groff.err";
    // -z suppresses the formatted page and -ww turns on all warnings. Warnings do not change
    // groff's exit status, so its error output has to be empty as well.
    EXPECT_EQ(0, system(("groff -man -Tutf8 -ww -z '" + path + "' 2>'" + errors + "'").c_str()));
    EXPECT_EQ("", readText(errors));
}

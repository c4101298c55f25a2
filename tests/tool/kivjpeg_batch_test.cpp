// Batches: files done in parallel give what one at a time gives, -o FOLDER/ is created, and
// --recursive mirrors the input tree inside the output folder and nowhere else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "test_files.h"
#include "tool_runner.h"

using kivtest::bundled;
using kivtest::listFolder;
using kivtest::runTool;

namespace {

// Every file below `root`, as paths relative to it, sorted.
void collect(const std::string& root, const std::string& below, std::vector<std::string>& out) {
    // Each level lists `root + below`, so a recursive call needs a root that ends in a slash:
    // tree() starts with an empty `below`, and every deeper call appends a "/". For a root of
    // "/t/mirror" the second level lists "/t/mirror/" + "src". The slashes pile up by one per
    // level, which a path lookup treats as a single slash.
    for (const auto& name : listFolder(root + below)) {
        // Built from `below` alone and never from `root`, so what lands in `out` stays relative to
        // the folder tree() was given, however deep the walk is.
        const std::string rel = below.empty() ? name : below + "/" + name;
        struct stat st;
        // lstat, not stat: a link to a folder is listed as an entry instead of being walked, so a
        // link back up the tree cannot make this endless. An entry whose lstat fails is listed too
        // and so shows up in a comparison.
        if (lstat((root + "/" + rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            collect(root + "/", rel, out);
        else
            out.push_back(rel);
    }
}

// Sorted over the whole tree, so a test can compare it with a literal list whatever order the
// folders were walked in.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    collect(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Both runs get the same thirteen inputs, twelve good and one broken, and differ only in -j and
// the output folder. Status, messages, file names and file bytes must then agree.
TEST(KivjpegBatch, ParallelRunsWriteWhatSequentialRunsWrite) {
    const std::string dir = kivtest::makeTempDir();
    std::vector<std::string> args = {"convert", "--type", "jpg", "-q", "80"};
    for (int i = 0; i < 12; ++i) {
        // Even numbers are JPEGs and odd ones PNGs (in2.jpg, in3.png). The number keeps the base
        // names apart, so no two outputs collide once all of them end in .jpg.
        const std::string in = dir + "/in" + std::to_string(i) + (i % 2 ? ".png" : ".jpg");
        kivtest::writeFile(in, kivtest::readFile(bundled(i % 2 ? "testorig.png" : "testorig.jpg")));
        args.push_back(in);
    }
    // A start-of-image marker, then an APP1 segment that claims 0xFFFF = 65535 bytes where the
    // file ends.
    kivtest::writeFile(dir + "/broken.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF});
    args.push_back(dir + "/broken.jpg");
    auto parallel = args, sequential = args;
    parallel.insert(parallel.end(), {"-j", "6", "-o", dir + "/parallel/"});
    sequential.insert(sequential.end(), {"-j", "1", "-o", dir + "/sequential/"});
    // The declarators are initialised left to right, so the parallel run has its result before the
    // sequential one starts.
    const auto a = runTool(parallel), b = runTool(sequential);
    EXPECT_EQ(1, a.status);
    EXPECT_EQ(1, b.status);
    // The output folders differ between the runs, so this also holds the message to naming nothing
    // below -o.
    EXPECT_EQ(a.err, b.err) << "the one failure, reported once";
    const auto names = listFolder(dir + "/sequential");
    // Thirteen inputs give twelve outputs: the broken one leaves no file behind. The names found
    // here drive the comparison below, so a wrong count stops the test first.
    ASSERT_EQ(12u, names.size());
    EXPECT_EQ(names, listFolder(dir + "/parallel"));
    for (const auto& name : names)
        EXPECT_EQ(kivtest::readFile(dir + "/sequential/" + name), kivtest::readFile(dir + "/parallel/" + name)) << name;
}

TEST(KivjpegBatch, OutputFolderEndingInSlashIsCreated) {
    const std::string dir = kivtest::makeTempDir();
    // Neither `new` nor `new/deeper` exists yet, so the tool has to make both levels.
    auto run = runTool({"decode", bundled("testorig.jpg"), "-o", dir + "/new/deeper/"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::vector<std::string>{"testorig.png"}, listFolder(dir + "/new/deeper"));
    // Without the slash a single output is a file name.
    run = runTool({"decode", bundled("testorig.jpg"), "-o", dir + "/plain.png"});
    ASSERT_EQ(0, run.status) << run.err;
    struct stat st;
    // An assertion, because `st` holds nothing to look at unless stat succeeded.
    ASSERT_EQ(0, stat((dir + "/plain.png").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(KivjpegBatch, RecursiveMirrorsTheTreeInsideTheOutputFolder) {
    const std::string dir = kivtest::makeTempDir();
    const std::string src = dir + "/src";
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* sub : {"/src", "/src/a", "/src/a/deep", "/src/b", "/out", "/work"})
        mkdir((dir + sub).c_str(), 0755);
    const auto jpeg = kivtest::readFile(bundled("testorig.jpg"));
    kivtest::writeFile(src + "/a/x.jpg", jpeg);
    kivtest::writeFile(src + "/b/x.jpg", jpeg);
    // The upper-case ending must still be recognised as a picture; the output is expected as
    // y.png.
    kivtest::writeFile(src + "/a/deep/y.PNG", kivtest::readFile(bundled("testorig.png")));
    // Neither a JPEG nor a PNG: the walk has to pass it over without failing the run or mirroring
    // it.
    kivtest::writeFile(src + "/a/notes.txt", {'h', 'i'});
    ASSERT_EQ(0, symlink("..", (src + "/a/loop").c_str()));  // not followed: no endless walk

    // Same-named files in two folders: without --recursive the second is refused.
    auto run = runTool({"convert", "--type", "png", src + "/a/x.jpg", src + "/b/x.jpg", "-o", dir + "/out"});
    // The status reports the refused second input, while the x.png of the first one stays.
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(std::vector<std::string>{"x.png"}, listFolder(dir + "/out"));

    // Relative inputs, ".." among them: every output stays below -o.
    const std::string cmd = "cd '" + dir + "/work' && env LD_LIBRARY_PATH='" + KIV_STANDIN_DIR + "' '" +
                            kivtest::binaryPath("bin/kivjpeg") +
                            "' convert --type png --recursive ../src -o ../mirror" + " 2>'" + dir + "/err'";
    // The command goes through a shell so that `cd` changes the folder of the child alone. A
    // return of 0 means the shell ran and the tool exited with 0.
    ASSERT_EQ(0, std::system(cmd.c_str()))
        << std::string(kivtest::readFile(dir + "/err").begin(), kivtest::readFile(dir + "/err").end());
    // The leading ".." of ../src is dropped and `src` kept. Joined as it stands, mirror/../src
    // would put the outputs among the inputs.
    EXPECT_EQ((std::vector<std::string>{"src/a/deep/y.png", "src/a/x.png", "src/b/x.png"}), tree(dir + "/mirror"));
    EXPECT_TRUE(listFolder(dir + "/work").empty());
    // The exact listing catches outputs that escaped to a place beside the mirror; `err` is the
    // redirected stderr of the command.
    EXPECT_EQ((std::vector<std::string>{"err", "mirror", "out", "src", "work"}), listFolder(dir));
}

// An output named like a picture is a file: for several inputs it is refused, not made a folder.
TEST(KivjpegBatch, SeveralInputsRefuseAPictureNameAsOutput) {
    const std::string dir = kivtest::makeTempDir();
    mkdir((dir + "/tree").c_str(), 0755);
    kivtest::writeFile(dir + "/tree/a.jpg", kivtest::readFile(bundled("testorig.jpg")));
    // The output must stay the last argument of each case, because the loop takes it from
    // args.back(). The cases cover a lower-case and an upper-case ending, and a raw layout's
    // ending with --recursive, which is refused even though the tree holds a single file.
    const std::vector<std::vector<std::string>> refused = {
        {"decode", bundled("testorig.jpg"), bundled("testimgint.jpg"), "-o", dir + "/single.png"},
        {"convert", bundled("testorig.jpg"), bundled("testorig.png"), "-o", dir + "/single.JPG"},
        {"decode", "--recursive", dir + "/tree", "-o", dir + "/tree.nv21"},
    };
    for (const auto& args : refused) {
        const auto run = runTool(args);
        // Status 2 marks a command line that is refused as a whole, unlike the 1 of a file that
        // failed.
        EXPECT_EQ(2, run.status) << args.back();
        EXPECT_EQ("kivjpeg: " + args.back() + ": names a file, and several inputs (or --recursive) need -o FOLDER\n",
                  run.err);
    }
    EXPECT_EQ(std::vector<std::string>{"tree"}, listFolder(dir));
    // A name without a picture's extension is still a folder to make.
    const auto run = runTool({"decode", bundled("testorig.jpg"), bundled("testimgint.jpg"), "-o", dir + "/made"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ((std::vector<std::string>{"testimgint.png", "testorig.png"}), listFolder(dir + "/made"));
}

// decode reads JPEG alone: a tree's PNGs are not collected to fail one by one.
TEST(KivjpegBatch, RecursiveDecodeCollectsOnlyJpegs) {
    const std::string dir = kivtest::makeTempDir();
    mkdir((dir + "/src").c_str(), 0755);
    kivtest::writeFile(dir + "/src/a.jpg", kivtest::readFile(bundled("testorig.jpg")));
    kivtest::writeFile(dir + "/src/b.jpeg", kivtest::readFile(bundled("testorig.jpg")));
    kivtest::writeFile(dir + "/src/c.png", kivtest::readFile(bundled("testorig.png")));
    auto run = runTool({"decode", "--recursive", dir + "/src", "-o", dir + "/out"});
    ASSERT_EQ(0, run.status) << run.err;
    // The PNG has to be skipped silently: a message about it would show here even with status 0.
    EXPECT_TRUE(run.err.empty()) << run.err;
    // An absolute input is mirrored by its full path without the leading slash: /tmp/t/src/a.jpg
    // becomes out/tmp/t/src/a.png.
    const std::string mirrored = dir.substr(1) + "/src/";  // the absolute path, below -o
    EXPECT_EQ((std::vector<std::string>{mirrored + "a.png", mirrored + "b.png"}), tree(dir + "/out"));
    // convert still takes both kinds.
    run = runTool({"convert", "--type", "png", "--recursive", dir + "/src", "-o", dir + "/all"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ((std::vector<std::string>{mirrored + "a.png", mirrored + "b.png", mirrored + "c.png"}),
              tree(dir + "/all"));
}

// On a terminal the counter only rises, however the parallel jobs start, and the batch ends with
// its counts.
TEST(KivjpegBatch, ProgressCountsUpAndTheBatchEndsWithItsCounts) {
    // script(1) runs the tool on a pseudo-terminal; with plain redirection its output would not be
    // a terminal.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    const std::string dir = kivtest::makeTempDir();
    const auto jpeg = kivtest::readFile(bundled("testorig.jpg"));
    std::string inputs;
    const int files = 24;
    for (int i = 0; i < files - 2; ++i) {
        const std::string in = dir + "/in" + std::to_string(i) + ".jpg";
        kivtest::writeFile(in, jpeg);
        inputs += " '" + in + "'";
    }
    // Half a JPEG still decodes with a warning, which makes this the one warned file; broken.jpg
    // below is the one failed file.
    kivtest::writeFile(dir + "/short.jpg", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    kivtest::writeFile(dir + "/broken.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF});
    inputs += " '" + dir + "/short.jpg' '" + dir + "/broken.jpg'";
    // Two levels of quoting: the double quotes hand script one command string, and the single
    // quotes inside it keep each path whole for the second shell. With -e script returns the exit
    // status of the tool, and /dev/null takes its typescript.
    const std::string cmd = "env LD_LIBRARY_PATH='" + std::string(KIV_STANDIN_DIR) + "' script -qec \"'" +
                            kivtest::binaryPath("bin/kivjpeg") + "' decode -j 8" + inputs + " -o '" + dir +
                            "/out'\" /dev/null >'" + dir + ".log' 2>&1";
    // system() returns a wait status, from which the macro takes the exit code. One failed file
    // gives 1 even though another only warned.
    EXPECT_EQ(1, WEXITSTATUS(std::system(cmd.c_str())));
    const auto log = kivtest::readFile(dir + ".log");
    const std::string text(log.begin(), log.end());
    std::vector<int> counts;
    const std::string total = "/" + std::to_string(files) + "] ";
    // Each match is the tail of a counter such as "[7/24] "; searching back to the bracket leaves
    // "7" to convert. The ++at moves past the match, or the same one would be found again forever.
    for (size_t at = 0; (at = text.find(total, at)) != std::string::npos; ++at) {
        const size_t open = text.rfind('[', at);
        counts.push_back(std::atoi(text.substr(open + 1, at - open - 1).c_str()));
    }
    // front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(counts.empty()) << text;
    // Equal neighbours pass, so a counter may be drawn twice but may not go back.
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << text;
    EXPECT_EQ(1, counts.front());
    EXPECT_EQ(files, counts.back());
    EXPECT_NE(std::string::npos, text.find("kivjpeg: 24 files: 22 done, 1 warned, 1 failed")) << text;
}

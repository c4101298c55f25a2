// Where the tool's output goes and what it reads: symbolic links, FIFOs, devices, standard
// input and output, outputs that name an input, full disks and interrupted runs.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "png.h"
#include "test_files.h"
#include "tool_runner.h"

using kivtest::bundled;
using kivtest::listFolder;
using kivtest::runTool;
using kivtest::runToolLimited;
using kivtest::runToolWith;

namespace {

// lstat does not follow a symbolic link, so a link whose target is absent still counts as
// existing.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Turns file bytes into a string so that they compare directly with what the tool printed or a
// pipe delivered. The iterator pair keeps zero bytes, which a C string would end at.
std::string text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The PNG the tool writes for testorig.jpg, as the reference for every special destination.
std::string referencePng(const std::string& dir) {
    // The file stays in dir, so a test that lists dir afterwards has to expect reference.png there
    // too.
    const auto run = runTool({"decode", bundled("testorig.jpg"), "-o", dir + "/reference.png"});
    EXPECT_EQ(0, run.status) << run.err;
    return text(kivtest::readFile(dir + "/reference.png"));
}

}  // namespace

TEST(KivjpegFiles, SymbolicLinkOutputReplacesItsTargetAndStaysALink) {
    const std::string dir = kivtest::makeTempDir();
    mkdir((dir + "/real").c_str(), 0755);
    const std::string want = referencePng(dir);
    kivtest::writeFile(dir + "/real/target.png", {'o', 'l', 'd'});
    // A relative target resolves against the folder holding the link, not the working directory:
    // link.png leads to dir/real/target.png. The tool has to follow it the same way.
    ASSERT_EQ(0, symlink("real/target.png", (dir + "/link.png").c_str()));
    // The target does not exist yet, so the decode has to create real/new.png through the link
    // instead of putting a file in the link's place.
    ASSERT_EQ(0, symlink("real/new.png", (dir + "/dangling.png").c_str()));
    for (const char* name : {"link.png", "dangling.png"}) {
        const auto run = runTool({"decode", bundled("testorig.jpg"), "-o", dir + "/" + name});
        ASSERT_EQ(0, run.status) << name << ": " << run.err;
        struct stat st;
        // lstat describes the link itself; stat would follow it and report the regular file behind
        // it.
        ASSERT_EQ(0, lstat((dir + "/" + name).c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << " is no longer a link";
    }
    EXPECT_EQ(want, text(kivtest::readFile(dir + "/real/target.png")));
    EXPECT_EQ(want, text(kivtest::readFile(dir + "/real/new.png")));
    // No temporary file left in either folder.
    EXPECT_EQ((std::vector<std::string>{"new.png", "target.png"}), listFolder(dir + "/real"));
}

TEST(KivjpegFiles, FifoOutputIsWrittenStraightThrough) {
    const std::string dir = kivtest::makeTempDir(), fifo = dir + "/pipe.png";
    const std::string want = referencePng(dir);
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string got;
    // Opening a FIFO for writing waits for a reader, so the reader runs in its own thread while
    // runTool blocks this one. Its loop ends when read returns 0, once the writer has closed its
    // end.
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
    });
    const auto run = runTool({"decode", bundled("testorig.jpg"), "-o", fifo});
    // The thread appends to got without a lock, so got may be read only after the join.
    reader.join();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(want, got);
    struct stat st;
    ASSERT_EQ(0, lstat(fifo.c_str(), &st));
    // Renaming a finished file onto the path would have left a regular file here, and a temporary
    // one beside it would show in the listing below.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ((std::vector<std::string>{"pipe.png", "reference.png"}), listFolder(dir));
}

TEST(KivjpegFiles, DevicesAndDashAreStreams) {
    const std::string dir = kivtest::makeTempDir();
    const std::string want = referencePng(dir);
    // A character device is written, never replaced.
    auto run = runTool({"decode", bundled("testorig.jpg"), "-o", "/dev/null"});
    EXPECT_EQ(0, run.status) << run.err;
    struct stat st;
    ASSERT_EQ(0, stat("/dev/null", &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // "-" is standard output, and as an input standard input.
    run = runTool({"decode", bundled("testorig.jpg"), "-o", "-"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(want, run.out);
    // The picture arrives on standard input here, so the tool has no file name to go by; the bytes
    // must still match those decoded from the path.
    run = runToolWith({"decode", "-", "-o", "-"}, bundled("testorig.jpg"), "");
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(want, run.out);
    run = runToolWith({"info", "-"}, bundled("testorig.jpg"), "");
    EXPECT_EQ("-: JPEG 227x149, 5770 bytes, YCbCr 4:2:0, quality 75\n", run.out);
    // /dev/stdout is written through, never replaced: into a file the shell opened, and into a pipe.
    const std::string redirected = dir + "/redirected.png";
    // On Linux /dev/stdout is itself a symbolic link that leads to the open descriptor, so the
    // link handling for ordinary outputs must not end in a replacement here.
    run = runToolWith({"decode", bundled("testorig.jpg"), "-o", "/dev/stdout"}, "/dev/null", redirected);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(want, text(kivtest::readFile(redirected)));
    const std::string piped = dir + "/piped.png";
    // The shell builds a real pipe. The pipeline's exit status is cat's, so it is the comparison
    // of the piped bytes that shows whether the tool did its part.
    const std::string cmd = "env LD_LIBRARY_PATH='" + std::string(KIV_STANDIN_DIR) + "' '" +
                            kivtest::binaryPath("bin/kivjpeg") + "' decode '" + bundled("testorig.jpg") +
                            "' -o /dev/stdout | cat > '" + piped + "'";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    EXPECT_EQ(want, text(kivtest::readFile(piped)));
    // Standard output names the kind with --type when the command does not imply one.
    run = runTool({"convert", bundled("testorig.jpg"), "--type", "jpg", "-o", "-"});
    EXPECT_EQ(0, run.status) << run.err;
    // FF D8 is the JPEG start marker and the next FF opens the marker after it. Position 0 means
    // that nothing was printed ahead of the picture.
    EXPECT_EQ(0u, run.out.find("\xFF\xD8\xFF"));
}

TEST(KivjpegFiles, WriteErrorsOnStandardOutputFail) {
    // Writes to /dev/full fail with ENOSPC, which gives a full disk without filling one. Systems
    // without the device skip the test.
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string dir = kivtest::makeTempDir();
    // Short texts and whole pictures are both covered: a short text can sit in a buffer until the
    // end, so its error may appear only when that buffer is flushed.
    const std::vector<std::vector<std::string>> cases = {
        {"info", bundled("testorig.jpg")},
        {"--help"},
        {"decode", "--help"},
        {"--version"},
        {"decode", bundled("testorig.jpg"), "-o", "-"},
        {"decode", bundled("testorig.jpg"), "--type", "bmp", "-o", "-"},
    };
    for (const auto& args : cases) {
        const auto run = runToolWith(args, "/dev/null", "/dev/full");
        EXPECT_EQ(1, run.status) << args[0] << " " << args.back();
        EXPECT_NE(std::string::npos, run.err.find("No space left on device")) << run.err;
    }
    // A full device as the output file.
    const auto run = runTool({"decode", bundled("testorig.jpg"), "-o", "/dev/full"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("kivjpeg: /dev/full: cannot write: No space left on device\n", run.err);
}

TEST(KivjpegFiles, FifoAndFolderInputsAreRefusedWithoutBlocking) {
    const std::string dir = kivtest::makeTempDir(), fifo = dir + "/waiting.jpg";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    mkdir((dir + "/out").c_str(), 0755);
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait forever.
    // The tool has to find out the file's type before it waits on it.
    auto run = runTool({"info", fifo});
    EXPECT_EQ(1, run.status) << "a hang shows as -1";
    EXPECT_EQ("kivjpeg: " + fifo + ": not a regular file (give - to read standard input)\n", run.err);
    run = runTool({"info", dir});
    EXPECT_EQ("kivjpeg: " + dir + ": is a folder\n", run.err);
    // A FIFO in the middle of a batch does not stop it.
    run = runTool(
        {"convert", "--type", "png", bundled("testorig.jpg"), fifo, kivtest::binaryPath(""), "-o", dir + "/out"});
    // The refused input makes the whole run return 1, yet testorig.jpg still gives testorig.png in
    // the output folder.
    EXPECT_EQ(1, run.status);
    EXPECT_EQ((std::vector<std::string>{"testorig.png"}), listFolder(dir + "/out"));
}

TEST(KivjpegFiles, AnOutputNamingAnInputIsRefusedBeforeAnythingIsWritten) {
    const std::string dir = kivtest::makeTempDir();
    const auto jpeg = kivtest::readFile(bundled("testorig.jpg"));
    const auto png = kivtest::readFile(bundled("testorig.png"));
    kivtest::writeFile(dir + "/a.jpg", jpeg);
    kivtest::writeFile(dir + "/a.png", png);
    // a.png would become a.jpg, which is read after it: refused up front, a.jpg kept.
    auto run = runTool({"convert", "--type", "jpg", dir + "/a.png", dir + "/a.jpg", "-o", dir});
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("its output " + dir + "/a.jpg is the input " + dir + "/a.jpg"))
        << run.err;
    EXPECT_EQ(jpeg, kivtest::readFile(dir + "/a.jpg"));
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "a.png"}), listFolder(dir));

    // An output that is a link to an input is that input.
    mkdir((dir + "/out").c_str(), 0755);
    // The target is relative to out, so out/testorig.jpg is dir/a.jpg. Converting testorig.png to
    // jpg would write out/testorig.jpg and so overwrite a.jpg, the second input; comparing path
    // names alone would not show this.
    ASSERT_EQ(0, symlink("../a.jpg", (dir + "/out/testorig.jpg").c_str()));
    run = runTool({"convert", "--type", "jpg", bundled("testorig.png"), dir + "/a.jpg", "-o", dir + "/out"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(jpeg, kivtest::readFile(dir + "/a.jpg"));
    // Only the clashing input is refused: out/a.jpg is the output of the second input, which is
    // still converted, and testorig.jpg is the link made above.
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "testorig.jpg"}), listFolder(dir + "/out"));

    // One input written over itself: only by renaming a complete file onto it.
    run = runTool({"rotate", "--angle", "180", dir + "/a.jpg", "-o", dir + "/a.jpg"});
    EXPECT_EQ(0, run.status) << run.err;
    // A half turn changes the bytes, so a difference proves that the file was really rewritten;
    // the listing then shows that no temporary file stayed behind.
    EXPECT_NE(jpeg, kivtest::readFile(dir + "/a.jpg"));
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "a.png", "out"}), listFolder(dir));
}

namespace {

// A noisy picture big enough that writing it as PNG at the top level takes a while.
void writeNoisyPng(const std::string& path, int w, int h) {
    // Three bytes a pixel in packed rows. The cast comes first so that the whole product is
    // computed as size_t.
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    // A fixed seed gives the same picture on every run. Noise hardly compresses, which keeps the
    // PNG writer busy.
    std::mt19937 random(7);
    for (auto& p : pixels) p = static_cast<unsigned char>(random());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

// rfind with position 0 can match only at the start of the name, so this is a prefix test.
bool hasTemporary(const std::string& dir) {
    for (const auto& name : listFolder(dir))
        if (name.rfind(".kivjpeg-", 0) == 0) return true;
    return false;
}

}  // namespace

TEST(KivjpegFiles, SignalsDuringAWriteRemoveTheTemporaryFile) {
    const std::string dir = kivtest::makeTempDir(), source = dir + "/noise.png";
    writeNoisyPng(source, 3000, 3000);
    mkdir((dir + "/out").c_str(), 0755);
    // The old content shows afterwards whether the interrupted run touched the destination.
    kivtest::writeFile(dir + "/out/kept.png", {'o', 'l', 'd'});
    for (int signo : {SIGTERM, SIGINT}) {
        const pid_t pid = kivtest::startTool({"convert", "--png-level", "9", source, "-o", dir + "/out/kept.png"});
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 2 ms until the temporary file appears, so that the signal lands during the
        // write and not before it. The deadline of 30 seconds keeps a tool that never starts
        // writing from hanging the test.
        while (!hasTemporary(dir + "/out") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(hasTemporary(dir + "/out")) << "the write never started";
        kill(pid, signo);
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        // WIFEXITED holds only if the process ended by exiting. Death by the signal's default
        // action would fail here, and WEXITSTATUS would then have no meaning.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of handling it";
        // The shell's convention for a run ended by a signal: 128 + 15 = 143 for SIGTERM and 128 +
        // 2 = 130 for SIGINT.
        EXPECT_EQ(128 + signo, WEXITSTATUS(status));
        EXPECT_EQ(std::vector<std::string>{"kept.png"}, listFolder(dir + "/out")) << "signal " << signo;
        EXPECT_EQ("old", text(kivtest::readFile(dir + "/out/kept.png")));
    }
}

// A picture that does not fit in the memory left says so, however far the work got (the decode,
// or the encode of what was decoded), rather than calling the data undecodable.
TEST(KivjpegFiles, APictureTooLargeForTheMemoryLeftIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space beyond any limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // The branch above tests GCC's macros, this one Clang's __has_feature. It is nested because a
    // compiler without __has_feature could not parse the call, even behind a defined() check in
    // the same condition.
    GTEST_SKIP() << "sanitizers reserve address space beyond any limit";
#endif
#endif
    const std::string dir = kivtest::makeTempDir(), in = dir + "/big.png";
    const int side = 4000;  // 64 MB as RGBA
    // One flat grey compresses to a small file, so the memory needed comes from the 48,000,000
    // bytes of RGB pixels and not from reading the input.
    kivtest::writeFile(in, kivtest::pngEncode(side, side, PNG_FORMAT_RGB,
                                              kivtest::Bytes(static_cast<size_t>(side) * side * 3, 0x80)));
    int failures = 0;
    bool fitted = false;
    // Raises the limit in steps of 16 MiB until the run succeeds, so that different limits can
    // stop the work at different stages. The shift turns MiB into KiB: 32 << 10 is 32768.
    for (long mib = 32; mib <= 320 && !fitted; mib += 16) {
        const auto run = runToolLimited({"convert", in, "-o", dir + "/out.jpg"}, mib << 10);
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        fitted = run.status == 0;
        if (fitted) break;
        ++failures;
        EXPECT_EQ(1, run.status);
        // A shortage while decoding names the input, one while encoding names the output. Which of
        // them a given limit hits is not fixed, so either message passes, but no other does.
        const std::string decodeShort = "kivjpeg: " + in + ": cannot decode: out of memory\n";
        const std::string encodeShort = "kivjpeg: " + dir + "/out.jpg: out of memory\n";
        EXPECT_TRUE(run.err == decodeShort || run.err == encodeShort) << run.err;
    }
    // The two checks belong together: a success shows that the failures came from the limit and
    // not from the picture, and at least one failure shows that the shortage was really met.
    EXPECT_TRUE(fitted) << "no limit up to 320 MiB let the picture through";
    EXPECT_GT(failures, 0) << "no limit was tight enough";
}

/*
 * Tests drive the kivjpeg binary in two ways here. A foreground run builds one shell command,
 * waits for it, and collects the output through files in a fresh temporary folder. A background
 * run forks and executes the binary directly, so the caller gets its process id at once. The
 * remaining helpers read back pictures and folders.
 */
#include "tool_runner.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "png.h"
#include "test_files.h"

namespace kivtest {
namespace {

std::string quote(const std::string& s) {
    std::string q = "'";
    // A single quote cannot be escaped inside a single-quoted shell word, so the word is closed,
    // an escaped quote added and the word reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Run runCommand(const std::string& prefix, const std::vector<std::string>& args, const std::string& stdinPath,
               const std::string& stdoutPath, bool standins) {
    const std::string dir = kivtest::makeTempDir();
    // The watchdog turns a hang into a failed status instead of a stuck suite.
    std::string cmd = prefix + "timeout -s KILL 60 env ";
    cmd += standins ? "LD_LIBRARY_PATH=" + quote(KIV_STANDIN_DIR) : std::string("-u LD_LIBRARY_PATH");
    cmd += " " + quote(kivtest::binaryPath("bin/kivjpeg"));
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(stdoutPath.empty() ? dir + "/out" : stdoutPath) + " 2>" + quote(dir + "/err") + " <" +
           quote(stdinPath);
    Run run;
    const int rc = std::system(cmd.c_str());
    run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    // The shell reports death by signal 9 as 128 + 9 = 137.
    if (run.status == 137) run.status = -1;  // killed by the watchdog
    run.out = stdoutPath.empty() ? slurp(dir + "/out") : "";
    run.err = slurp(dir + "/err");
    return run;
}

}  // namespace

Run runTool(const std::vector<std::string>& args, bool standins) {
    return runToolWith(args, "/dev/null", "", standins);
}

Run runToolWith(const std::vector<std::string>& args, const std::string& stdinPath, const std::string& stdoutPath,
                bool standins) {
    return runCommand("", args, stdinPath, stdoutPath, standins);
}

Run runToolLimited(const std::vector<std::string>& args, long kib) {
    // The limit is set in the shell that std::system starts, so the tool inherits it and the test
    // process keeps its own.
    return runCommand("ulimit -v " + std::to_string(kib) + " && ", args, "/dev/null", "", true);
}

pid_t startTool(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    // The parent returns here, also with -1 when fork fails. Nothing in this function waits, so
    // the child is the caller's to reap.
    if (pid != 0) return pid;
    setenv("LD_LIBRARY_PATH", KIV_STANDIN_DIR, 1);
    std::vector<std::string> all = {kivtest::binaryPath("bin/kivjpeg")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit ends the child without running the exit handlers and
    // stdio flushes inherited from the test process.
    _exit(127);
}

std::vector<uint8_t> readPngRgba(const std::string& path, int& width, int& height) {
    RgbaImage image = pngReadRgba(path);
    width = image.width;
    height = image.height;
    return std::move(image.pixels);
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order, so sorting gives tests a stable list to compare.
    std::sort(names.begin(), names.end());
    return names;
}

std::string bundled(const std::string& name) { return std::string(KIV_SOURCE_DIR) + "/tests/data/ijg/" + name; }

}  // namespace kivtest

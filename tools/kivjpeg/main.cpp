// kivjpeg: JPEG, PNG and raw pixels through libkivjpeginterface, from the command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "library_log.h"
#include "options.h"
#include "signal_cleanup.h"

namespace {

// What went to standard output must have arrived: a full disk or a closed pipe is a failure.
int withOutputChecked(int status) {
    if (fflush(stdout) != 0 || ferror(stdout)) {
        const int saved = errno;
        fprintf(stderr, "kivjpeg: standard output: %s\n", saved ? strerror(saved) : "write error");
        return kivjpeg::kFailure;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kivjpeg;
    installSignalCleanup();
    Options opts;
    std::string error;
    if (!parseOptions(argc, argv, opts, error)) {
        const std::string help = opts.command.empty() ? "kivjpeg --help" : "kivjpeg " + opts.command + " --help";
        fprintf(stderr, "kivjpeg: %s (see '%s')\n", error.c_str(), help.c_str());
        return kUsage;
    }
    if (opts.help || opts.version) {
        fputs((opts.version ? versionText() : usageText(opts.command)).c_str(), stdout);
        return withOutputChecked(kSuccess);
    }
    setUpLibraryLog(opts.verbose);
    if (opts.backend == Backend::Auto || opts.backend == Backend::Quram) {
        if (!loadQuramFunctions() && opts.verbose)
            fprintf(stderr, "kivjpeg: the Quram functions (libkivqjpg.so) are not on the loader's path\n");
    }
    return withOutputChecked(opts.command == "info" ? runInfo(opts) : runTransform(opts));
}

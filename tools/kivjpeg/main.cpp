// kivjpeg: JPEG, PNG and raw pixels through libkivjpeginterface, from the command line.
#include <cstdio>
#include <string>

#include "commands.h"
#include "library_log.h"
#include "options.h"

int main(int argc, char** argv) {
    using namespace kivjpeg;
    Options opts;
    std::string error;
    if (!parseOptions(argc, argv, opts, error)) {
        const std::string help = opts.command.empty() ? "kivjpeg --help" : "kivjpeg " + opts.command + " --help";
        fprintf(stderr, "kivjpeg: %s (see '%s')\n", error.c_str(), help.c_str());
        return kUsage;
    }
    if (opts.help) {
        fputs(usageText(opts.command).c_str(), stdout);
        return kSuccess;
    }
    setUpLibraryLog(opts.verbose);
    if (opts.backend == Backend::Auto || opts.backend == Backend::Quram) {
        if (!loadQuramFunctions() && opts.verbose)
            fprintf(stderr, "kivjpeg: the Quram functions (libkivqjpg.so) are not on the loader's path\n");
    }
    return opts.command == "info" ? runInfo(opts) : runTransform(opts);
}

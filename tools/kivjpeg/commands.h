// The subcommands: info, and the transforms (encode, decode, convert, rotate, scale, crop),
// each run over every input file.
#ifndef KIVJPEG_COMMANDS_H
#define KIVJPEG_COMMANDS_H

#include "options.h"

namespace kivjpeg {

int runInfo(const Options& opts);
int runTransform(const Options& opts);

}  // namespace kivjpeg

#endif

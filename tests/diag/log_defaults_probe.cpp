// Logs one message of every toolkit level through the default hook, with the library's public
// header alone, so that a test can run it under different environments and read what reaches
// standard output and standard error. With an argument, first sets that minimum priority.
// After the first messages it changes KIV_LOG and logs once more: the variable is read once.
#include <cstdlib>

#include "RWLog.h"

int main(int argc, char** argv) {
    if (argc > 1) __android_log_set_minimum_priority(std::atoi(argv[1]));
    for (int level = 0; level <= 4; ++level) RW_LogMsg(level, "level %d", level);
    setenv("KIV_LOG", "verbose", 1);
    RW_LogMsg(1, "after the change");
    return 0;
}

// The library's two logs, the Android log and the toolkit's hook, silenced unless -v asks for
// them; with -v both go to standard error, so that standard output carries only results.
#ifndef KIVJPEG_LIBRARY_LOG_H
#define KIVJPEG_LIBRARY_LOG_H

namespace kivjpeg {

void setUpLibraryLog(bool verbose);

// Makes the Quram codec functions of the stand-in provider visible to the library, when the
// provider is on the loader's path; false when it is not.
bool loadQuramFunctions();

}  // namespace kivjpeg

#endif

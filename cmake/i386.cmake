# Toolchain for the 32-bit x86 build, the ABI the record layouts were written for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The x86 Android ABI's flags: i686 with SSSE3, and SSE arithmetic rather than the x87 stack, so
# that single and double precision round as on x86-64. Levels above SSSE3 are chosen at run time.
set(KIV_I386_FLAGS "-m32 -march=i686 -mssse3 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${KIV_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KIV_I386_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)

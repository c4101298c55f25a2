# Installs the build into a fresh prefix and uses it as a client would: the headers in their own
# folder, the README's C and C++ snippets compiled and linked through pkg-config, and a CMake
# project built against the installed package.
#   -DBUILD_DIR= -DSOURCE_DIR= -DWORK= -DLIBDIR= -DCC= -DCXX= [-DFLAGS=] [-DTOOLCHAIN=]
# FLAGS are the build's compiler flags (-m32 for the i386 build), TOOLCHAIN its toolchain file;
# SANITIZED builds are only linked against, not run (their runtime must come first).
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

if(NOT EXISTS ${prefix}/include/kivjpeginterface/kivjpeginterface.h)
  message(FATAL_ERROR "the headers are not in include/kivjpeginterface/")
endif()
file(GLOB loose ${prefix}/include/*.h)
if(loose)
  message(FATAL_ERROR "headers straight in the include folder: ${loose}")
endif()

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(pkg-config --cflags kivjpeginterface)
string(STRIP "${output}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run(pkg-config --libs kivjpeginterface)
string(STRIP "${output}" libs)
separate_arguments(libs UNIX_COMMAND "${libs}")

# Every ```c and ```cpp block of the README is a whole translation unit without main().
file(READ ${SOURCE_DIR}/README.md readme)
# Kept out of CMake's list syntax while the blocks are a list.
string(REPLACE ";" "@semicolon@" readme "${readme}")
string(REPLACE "[" "@open@" readme "${readme}")
string(REPLACE "]" "@close@" readme "${readme}")
string(REGEX MATCHALL "```(c|cpp)\n[^`]*```" blocks "${readme}")
list(LENGTH blocks count)
if(count LESS 4)
  message(FATAL_ERROR "found only ${count} C and C++ snippets in README.md")
endif()
set(objects "")
set(index 0)
foreach(block IN LISTS blocks)
  string(REGEX MATCH "^```(c|cpp)\n" head "${block}")
  set(language ${CMAKE_MATCH_1})
  string(REGEX REPLACE "^```(c|cpp)\n" "" code "${block}")
  string(REGEX REPLACE "```$" "" code "${code}")
  string(REPLACE "@semicolon@" ";" code "${code}")
  string(REPLACE "@open@" "[" code "${code}")
  string(REPLACE "@close@" "]" code "${code}")
  set(source ${WORK}/snippet${index}.${language})
  file(WRITE ${source} "${code}")
  if(language STREQUAL "c")
    set(compiler ${CC})
    set(std -std=c11)
  else()
    set(compiler ${CXX})
    set(std -std=c++17)
  endif()
  run(${compiler} ${std} ${flags} -Wall -Werror ${cflags} -c ${source} -o ${source}.o)
  list(APPEND objects ${source}.o)
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${WORK}/main.c "int main(void) { return 0; }\n")
run(${CC} ${flags} -c ${WORK}/main.c -o ${WORK}/main.o)
run(${CXX} ${flags} ${WORK}/main.o ${objects} ${libs} -pthread -o ${WORK}/snippets)

# A CMake client.
file(WRITE ${WORK}/client/CMakeLists.txt "cmake_minimum_required(VERSION 3.16)
project(client CXX)
find_package(KivJpegInterface REQUIRED)
add_executable(client main.cpp)
target_link_libraries(client PRIVATE KivJpegInterface::kivjpeginterface)
")
file(WRITE ${WORK}/client/main.cpp "#include <kivjpeginterface.h>
#include <android/log.h>
int main() {
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF};
    int w = 0, h = 0;
    return android::KivJpegDecoder::get_WH(jpeg, sizeof jpeg, w, h);
}
")
set(client_options -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}")
if(TOOLCHAIN)
  list(APPEND client_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${CMAKE_COMMAND} -S ${WORK}/client -B ${WORK}/client/build ${client_options})
run(${CMAKE_COMMAND} --build ${WORK}/client/build)
if(NOT SANITIZED)
  run(${WORK}/client/build/client)
  # The installed tool finds the installed library beside it, with no loader path set.
  if(EXISTS ${prefix}/bin/kivjpeg)
    set(ENV{LD_LIBRARY_PATH} "")
    run(${prefix}/bin/kivjpeg info ${SOURCE_DIR}/tests/data/ijg/testorig.jpg)
    if(NOT output MATCHES "JPEG 227x149")
      message(FATAL_ERROR "installed kivjpeg: ${output}")
    endif()
    run(${prefix}/bin/kivjpeg decode ${SOURCE_DIR}/tests/data/ijg/testorig.jpg -o ${WORK}/decoded.png)
  endif()
endif()

# What the library takes from the platform: of the symbols the Android log and clock stand-in
# (ANDROID_LIBRARY) defines, the library (LIBRARY) may import only the Android log's two print
# calls and the clock, which every device has; and it may need no shared library beyond the
# stand-in, libjpeg, libpng, zlib and the C and C++ runtimes (with a sanitizer's runtime in
# sanitized builds).
set(allowed __android_log_print __android_log_vprint _ZN7android19elapsedRealtimeNanoEv)
set(allowed_needed "^(libkivandroid\\.so|libjpeg\\.so\\.62|libpng16\\.so\\.16|libz\\.so\\.1|libstdc\\+\\+\\.so\\.6|libm\\.so\\.6|libgcc_s\\.so\\.1|libc\\.so\\.6|libdl\\.so\\.2|libpthread\\.so\\.0|ld-linux[-a-z0-9_.]*\\.so\\.2|lib(a|ub|t)san\\.so\\.[0-9]+)$")

# `nm -D -j` prints one name a line; an imported name may carry "@VERSION".
function(dynamic_symbols out file)
  execute_process(COMMAND nm -D ${ARGN} -j ${file} OUTPUT_VARIABLE table RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  string(REGEX REPLACE "@[^\n]*" "" table "${table}")
  string(REPLACE "\n" ";" names "${table}")
  list(FILTER names EXCLUDE REGEX "^$")
  set(${out} ${names} PARENT_SCOPE)
endfunction()

dynamic_symbols(imported ${LIBRARY} --undefined-only)
dynamic_symbols(platform ${ANDROID_LIBRARY} --defined-only)
set(taken "")
foreach(name ${imported})
  list(FIND platform "${name}" at)
  if(NOT at EQUAL -1)
    list(APPEND taken ${name})
  endif()
endforeach()
set(unexpected ${taken})
list(REMOVE_ITEM unexpected ${allowed})
if(unexpected)
  string(REPLACE ";" "\n  " text "${unexpected}")
  message(FATAL_ERROR "the library imports from the platform beyond the Android log's print calls and the clock:\n  ${text}")
endif()
message(STATUS "imports from the platform: ${taken}")

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/needed_libraries.cmake)
kiv_needed_libraries(${LIBRARY} needed_names)
set(bad "")
foreach(needed ${needed_names})
  if(NOT needed MATCHES "${allowed_needed}")
    list(APPEND bad ${needed})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "the library needs shared libraries beyond its list: ${bad}")
endif()

# Configures the project in scratch folders, each time with one dependency hidden or one part of
# the suite turned off, and expects every configure to fail with a message that names it.
# Arguments: SOURCE_DIR, WORK, CC, CXX, TOOLCHAIN (may be empty).

# name | what the configure gets | text the error must contain
set(cases
  "png|-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON|PNG"
  "pkg-config modules|ENV:PKG_CONFIG_LIBDIR=${WORK}/no-such-folder|libturbojpeg"
  "stand-ins off|-DKIV_BUILD_STANDINS=OFF|KIV_BUILD_STANDINS"
  "tool off|-DKIV_BUILD_TOOLS=OFF|KIV_BUILD_TOOLS")

set(common -G "Unix Makefiles" -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DKIV_BUILD_TESTS=ON
  -DKIV_BUILD_BENCH=OFF)
if(TOOLCHAIN)
  list(APPEND common -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()

set(failures "")
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 setting)
  list(GET fields 2 expected)
  string(MAKE_C_IDENTIFIER "${name}" folder)
  set(dir ${WORK}/${folder})
  file(REMOVE_RECURSE ${dir})
  set(args ${common})
  if(setting MATCHES "^ENV:([^=]*)=(.*)$")
    # A toolchain file may set the variable itself (the i386 one points pkg-config at the 32-bit
    # modules), so the hiding is done by a toolchain file that runs after it.
    set(wrapper ${WORK}/${folder}-toolchain.cmake)
    set(text "")
    if(TOOLCHAIN)
      string(APPEND text "include(\"${TOOLCHAIN}\")\n")
    endif()
    string(APPEND text "set(ENV{${CMAKE_MATCH_1}} \"${CMAKE_MATCH_2}\")\n")
    file(WRITE ${wrapper} "${text}")
    list(FILTER args EXCLUDE REGEX "^-DCMAKE_TOOLCHAIN_FILE=")
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${wrapper})
    set(command ${CMAKE_COMMAND} -E env ${CMAKE_MATCH_1}=${CMAKE_MATCH_2} ${CMAKE_COMMAND})
  else()
    set(command ${CMAKE_COMMAND} ${setting})
  endif()
  execute_process(COMMAND ${command} ${args} -S ${SOURCE_DIR} -B ${dir}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0)
    string(APPEND failures "\n${name}: the configure succeeded")
  elseif(NOT "${out}${err}" MATCHES "${expected}")
    string(APPEND failures "\n${name}: the configure failed without naming ${expected}:\n${err}")
  else()
    message(STATUS "${name}: refused, naming ${expected}")
  endif()
  file(REMOVE_RECURSE ${dir})
endforeach()
if(failures)
  message(FATAL_ERROR "a configure with a part missing did not stop:${failures}")
endif()

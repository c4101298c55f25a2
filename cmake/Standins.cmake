# Shared by the stand-in folders: one stand-in shared library, under its exact file name, in
# <build>/standins, exporting only what its version script lists.
set(KIV_STANDIN_DIR ${PROJECT_BINARY_DIR}/standins CACHE INTERNAL "Folder of the stand-in libraries")
include_guard(GLOBAL)

# kiv_standin_library(TARGET OUTPUT_NAME SOURCES... EXPORTS MAP [LIBS ...])
function(kiv_standin_library target output)
  cmake_parse_arguments(S "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${S_SOURCES})
  target_link_libraries(${target} PRIVATE kivandroid kiv_warnings ${S_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  # Unversioned file names and SONAMEs: the library opens them by these exact names.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output} NO_SONAME OFF
    LIBRARY_OUTPUT_DIRECTORY ${KIV_STANDIN_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  target_link_options(${target} PRIVATE -Wl,-soname,lib${output}.so
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/${S_EXPORTS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${S_EXPORTS})
  set_property(GLOBAL APPEND PROPERTY KIV_STANDIN_TARGETS ${target})
endfunction()

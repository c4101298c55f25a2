# The one-call functions, once with no plug-in on the loader's path (the built-in backends do the
# work, TurboJPEG checks it) and once with the controlled plug-ins and the Quram function doubles.
add_library(kiv_fastjpeg_support STATIC fastjpeg_checks.cpp)
target_include_directories(kiv_fastjpeg_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kiv_fastjpeg_support PUBLIC kivjpeginterface kivdouble_plugin_control kiv_test_support
  PkgConfig::TURBOJPEG GTest::gtest PRIVATE kiv_warnings)

# A label keeps ENVIRONMENT from being read as the label list when no label is given.
kiv_add_gtest(fastjpeg_builtin_test SOURCES fastjpeg_builtin_test.cpp fastjpeg_header_c.c
  LIBS kivjpeginterface kiv_fastjpeg_support LABELS fastjpeg)
kiv_add_gtest(fastjpeg_plugins_test SOURCES fastjpeg_plugins_test.cpp
  LIBS kivjpeginterface kiv_fastjpeg_support LABELS plugins
  ENVIRONMENT LD_LIBRARY_PATH=${KIV_PLUGIN_DOUBLES_DIR}/controlled)
add_dependencies(fastjpeg_plugins_test kivdouble_plugins)

# One process per Quram library: once looked up, the loader keeps it for the life of the process.
function(kiv_add_quram_test name source library)
  kiv_add_gtest(${name} SOURCES ${source} LIBS kivjpeginterface kiv_fastjpeg_support LABELS plugins
    ENVIRONMENT LD_LIBRARY_PATH=${KIV_PLUGIN_DOUBLES_DIR}/controlled)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/doubles/quram)
  target_compile_definitions(${name} PRIVATE KIV_QURAM_LIBRARY="$<TARGET_FILE:${library}>")
  add_dependencies(${name} kivdouble_plugins ${library})
endfunction()
kiv_add_quram_test(fastjpeg_quram_test fastjpeg_quram_test.cpp kivdouble_quram_functions)
kiv_add_quram_test(fastjpeg_quram_partial_test fastjpeg_quram_partial_test.cpp kivdouble_quram_without_decode)

kiv_add_gtest(fastjpeg_threads_test SOURCES fastjpeg_threads_test.cpp LIBS kivjpeginterface kiv_fastjpeg_support
  LABELS threads)

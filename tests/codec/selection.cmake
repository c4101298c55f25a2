# Backend selection and plug-in loading, in three settings of the loader's path: no plug-in at
# all, the three controlled plug-ins, and a mix of a plug-in without entry points, a controlled
# one and a missing one.
add_library(kiv_selection_support STATIC selection_expectations.cpp selection_walk.cpp)
target_link_libraries(kiv_selection_support PUBLIC kivjpeginterface kivdouble_plugin_control kiv_test_support
  GTest::gtest PRIVATE kiv_warnings)

function(kiv_add_selection_test name source folder)
  set(env "")
  if(folder)
    set(env ENVIRONMENT LD_LIBRARY_PATH=${KIV_PLUGIN_DOUBLES_DIR}/${folder})
  endif()
  # A label keeps ENVIRONMENT from being read as the label list when no label is given.
  kiv_add_gtest(${name} SOURCES ${source} LIBS kivjpeginterface kiv_selection_support LABELS plugins ${env})
  target_compile_definitions(${name} PRIVATE KIV_PLUGIN_DOUBLES_DIR="${KIV_PLUGIN_DOUBLES_DIR}")
  add_dependencies(${name} kivdouble_plugins)
endfunction()

kiv_add_selection_test(selection_without_plugins_test selection_without_plugins_test.cpp "")
kiv_add_selection_test(selection_controlled_plugins_test selection_controlled_plugins_test.cpp controlled)
kiv_add_selection_test(selection_mixed_plugins_test selection_mixed_plugins_test.cpp mixed)
kiv_add_selection_test(selection_load_and_create_test load_and_create_test.cpp "")

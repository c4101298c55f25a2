# Crop and draw, rotate and scale, JPEG and file I/O of image records.
kiv_add_gtest(imageops_crop_draw_test SOURCES crop_draw_test.cpp LIBS kivjpeginterface kiv_test_rwlog)
kiv_add_gtest(imageops_rotate_scale_test SOURCES rotate_scale_test.cpp LIBS kivjpeginterface kiv_test_rwlog)
# Turns into another record, against PXImage_rotate and libyuv's ARGBRotate.
kiv_add_gtest(imageops_rotate_into_test SOURCES rotate_into_test.cpp LIBS kivjpeginterface kiv_test_rwlog)
if(TARGET kiv_libyuv)
  target_link_libraries(imageops_rotate_into_test PRIVATE kiv_libyuv)
  target_compile_definitions(imageops_rotate_into_test PRIVATE KIV_WITH_LIBYUV=1)
endif()
# Showing a record upright from an EXIF orientation, against the plain mapping and libyuv.
kiv_add_gtest(imageops_orient_into_test SOURCES orient_into_test.cpp LIBS kivjpeginterface kiv_test_rwlog)
if(TARGET kiv_libyuv)
  target_link_libraries(imageops_orient_into_test PRIVATE kiv_libyuv)
  target_compile_definitions(imageops_orient_into_test PRIVATE KIV_WITH_LIBYUV=1)
endif()

kiv_add_gtest(imageops_jpeg_io_test SOURCES jpeg_io_test.cpp
  LIBS kivjpeginterface kiv_test_rwlog)
# Every failed decode or load, the record checked field by field and then used.
kiv_add_gtest(imageops_failed_decode_test SOURCES failed_decode_test.cpp
  LIBS kivjpeginterface kiv_test_rwlog kiv_costly_streams)

# With the Quram function double loaded: the one-call path of encode and decode.
kiv_add_gtest(imageops_quram_io_test SOURCES quram_io_test.cpp
  LIBS kivjpeginterface kiv_test_rwlog)
target_include_directories(imageops_quram_io_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/doubles/quram)
target_compile_definitions(imageops_quram_io_test PRIVATE
  KIV_QURAM_LIBRARY="$<TARGET_FILE:kivdouble_quram_functions>")
add_dependencies(imageops_quram_io_test kivdouble_quram_functions)

# Not linked against the library: it loads it by full path, also from a folder off the loader's
# path, and the toolkit must still find its own one-call functions by the library's name.
kiv_add_gtest(imageops_self_lookup_test SOURCES self_lookup_test.cpp LIBS ${CMAKE_DL_LIBS})
target_include_directories(imageops_self_lookup_test PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/tests/doubles/quram)
target_compile_definitions(imageops_self_lookup_test PRIVATE
  KIV_LIBRARY_FILE="$<TARGET_FILE:kivjpeginterface>"
  KIV_QURAM_LIBRARY="$<TARGET_FILE:kivdouble_quram_functions>")
add_dependencies(imageops_self_lookup_test kivjpeginterface kivdouble_quram_functions)

# With the working Quram stand-in: real streams through the one-call path.
kiv_require_targets(kiv_qjpg)
kiv_add_gtest(imageops_standin_io_test SOURCES standin_io_test.cpp LIBS kivjpeginterface)
target_compile_definitions(imageops_standin_io_test PRIVATE KIV_QJPG_LIBRARY="$<TARGET_FILE:kiv_qjpg>")
add_dependencies(imageops_standin_io_test kiv_qjpg)

# The record's fields after every call that gives it a buffer.
kiv_add_gtest(imageops_record_state_test SOURCES record_state_test.cpp
  LIBS kivjpeginterface kiv_test_rwlog)

# libkivjpeginterface.so: every source of the codec interface, the backends, the image toolkit,
# the diagnostics, the row kernels and the 2D layer. The objects are built once and linked twice: into the shared
# library (hidden visibility, exact export list) and into a static archive that white-box tests
# link to reach internal kernels.
file(GLOB_RECURSE KIV_LIBRARY_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/codec/*.cpp ${PROJECT_SOURCE_DIR}/codec/*.c
  ${PROJECT_SOURCE_DIR}/pxcore/src/*.cpp ${PROJECT_SOURCE_DIR}/pxcore/src/*.c
  ${PROJECT_SOURCE_DIR}/diag/*.cpp ${PROJECT_SOURCE_DIR}/diag/*.c
  ${PROJECT_SOURCE_DIR}/kernels/*.cpp ${PROJECT_SOURCE_DIR}/kernels/*.c
  ${PROJECT_SOURCE_DIR}/platform/skia/*.cpp ${PROJECT_SOURCE_DIR}/platform/skia/*.c)

add_library(kivjpeginterface_objs OBJECT ${KIV_LIBRARY_SOURCES})
target_include_directories(kivjpeginterface_objs
  PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(kivjpeginterface_objs PRIVATE KIV_BUILDING_LIBRARY=1)
set_target_properties(kivjpeginterface_objs PROPERTIES
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(kivjpeginterface_objs
  PUBLIC kivandroid Threads::Threads ${CMAKE_DL_LIBS}
  PRIVATE kiv_warnings JPEG::JPEG PNG::PNG ZLIB::ZLIB)

set(KIV_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/exports/libkivjpeginterface.map)
add_library(kivjpeginterface SHARED)
target_link_libraries(kivjpeginterface PRIVATE kivjpeginterface_objs JPEG::JPEG PNG::PNG ZLIB::ZLIB
  PUBLIC kivandroid Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(kivjpeginterface PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kivjpeginterface>)
# The unversioned SONAME matters: the toolkit opens "libkivjpeginterface.so" by name and the
# loader answers from the copy already loaded only when the SONAME matches that name.
set_target_properties(kivjpeginterface PROPERTIES
  OUTPUT_NAME kivjpeginterface NO_SONAME OFF
  LINK_DEPENDS ${KIV_VERSION_SCRIPT})
target_link_options(kivjpeginterface PRIVATE
  -Wl,--version-script=${KIV_VERSION_SCRIPT} -Wl,-soname,libkivjpeginterface.so -Wl,--no-undefined)

# White-box tests only: the same objects, statically, internal symbols reachable.
add_library(kivjpeginterface_static STATIC)
target_link_libraries(kivjpeginterface_static PUBLIC kivjpeginterface_objs JPEG::JPEG PNG::PNG ZLIB::ZLIB
  kivandroid Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(kivjpeginterface_static PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})

# Debian's packages: libjpeg62-turbo-dev, libturbojpeg0-dev, libpng-dev, zlib1g-dev, libyuv-dev,
# libexif-dev (scripts/install-deps.sh). Every one is required: a build without one of them would
# be a different product with a smaller suite, so a missing one stops the configure.
find_package(Threads REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)

# libyuv has no pkg-config file in Debian 12.
find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(NOT LIBYUV_INCLUDE_DIR OR NOT LIBYUV_LIBRARY)
  message(FATAL_ERROR "libyuv not found (libyuv.h: ${LIBYUV_INCLUDE_DIR}, library: ${LIBYUV_LIBRARY}); "
    "install libyuv-dev (bash scripts/install-deps.sh)")
endif()
add_library(kiv_libyuv UNKNOWN IMPORTED)
set_target_properties(kiv_libyuv PROPERTIES
  IMPORTED_LOCATION ${LIBYUV_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})

# Debian's packages: libjpeg62-turbo-dev, libturbojpeg0-dev, libpng-dev, zlib1g-dev, libyuv-dev.
find_package(Threads REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(TURBOJPEG IMPORTED_TARGET libturbojpeg)

find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(LIBYUV_INCLUDE_DIR AND LIBYUV_LIBRARY)
  add_library(kiv_libyuv UNKNOWN IMPORTED)
  set_target_properties(kiv_libyuv PROPERTIES
    IMPORTED_LOCATION ${LIBYUV_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBYUV_INCLUDE_DIR})
endif()

# The tool does its image work through the library: of the image libraries it needs only the
# library itself and libexif (its EXIF reading), never a codec or converter of its own.
# Argument: TOOL, the built kivjpeg.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/needed_libraries.cmake)
kiv_needed_libraries(${TOOL} needed_names)
set(image_libraries "^lib(jpeg|turbojpeg|png|png16|z|yuv|tiff|webp|gif)[.]so")
set(bad "")
foreach(needed ${needed_names})
  if(needed MATCHES "${image_libraries}")
    list(APPEND bad ${needed})
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "kivjpeg links image libraries of its own: ${bad}")
endif()
message(STATUS "kivjpeg needs no image library but the library's own and libexif")

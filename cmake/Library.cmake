# libkivjpeginterface.so: every source of the codec interface, the backends, the image toolkit,
# the diagnostics, the row kernels and the 2D layer, listed by hand so that a file is in the
# library because someone put it there. The objects are built once and linked twice: into the
# shared library (hidden visibility, exact export list) and into a static archive that white-box
# tests link to reach internal kernels.
set(KIV_LIBRARY_SOURCES
  # codec
  codec/KivJpegCodec.cpp codec/KivJpegDecoderFactory.cpp codec/KivJpegEncoderFactory.cpp
  codec/KivJpegEstimates.cpp codec/fastjpeg_decode.cpp codec/fastjpeg_encode.cpp
  codec/jpeg_header_probe.cpp codec/plugin_loader.cpp codec/quram_functions.cpp
  codec/run_lock.cpp
  # codec/lossless
  codec/lossless/block_moves.cpp codec/lossless/jpeg_transform.cpp codec/lossless/marker_copy.cpp
  codec/lossless/transform_geometry.cpp
  # codec/backends
  codec/backends/KivJpegLibjpegDec.cpp codec/backends/KivJpegLibjpegEnc.cpp
  codec/backends/KivJpegSkia.cpp codec/backends/libjpeg_glue.cpp
  codec/backends/libjpeg_parallel.cpp codec/backends/libjpeg_parallel_decode.cpp
  codec/backends/libjpeg_parallel_encode.cpp codec/backends/libjpeg_chunk_areas.cpp
  codec/backends/libjpeg_kept_tables.cpp
  codec/backends/libjpeg_arena.cpp codec/backends/libjpeg_runs.cpp
  codec/backends/run_hooks.cpp
  codec/backends/jpeg_scan_map.cpp codec/backends/jpeg_unstuff.cpp codec/backends/jpeg_band_stream.cpp
  codec/backends/jpeg_restart_map.cpp
  codec/backends/libjpeg_band_decode.cpp codec/backends/band_cuts.cpp
  # codec/kivcodec
  codec/kivcodec/chunked_encode.cpp codec/kivcodec/context.cpp codec/kivcodec/decode.cpp
  codec/kivcodec/quant_tables.cpp
  codec/kivcodec/encode.cpp codec/kivcodec/image_decode.cpp codec/kivcodec/jpeg_decode.cpp codec/kivcodec/jpeg_encode.cpp
  codec/kivcodec/jpeg_metadata.cpp codec/kivcodec/jpeg_session.cpp codec/kivcodec/segment_skip.cpp
  codec/kivcodec/layout.cpp codec/kivcodec/memory_advice.cpp codec/kivcodec/options.cpp codec/kivcodec/orient.cpp
  codec/kivcodec/pixel_math.cpp codec/kivcodec/png_decode.cpp codec/kivcodec/restart_pieces.cpp codec/kivcodec/png_encode.cpp
  codec/kivcodec/raster_header.cpp codec/kivcodec/raster_decode.cpp codec/kivcodec/raster_encode.cpp codec/kivcodec/resample.cpp
  codec/kivcodec/status_text.cpp codec/kivcodec/transform.cpp codec/kivcodec/yuv_assembler.cpp
  # pxcore/src/px_image
  pxcore/src/px_image/px_convert.cpp pxcore/src/px_image/px_convert_yuv.cpp
  pxcore/src/px_image/px_crop_draw.cpp pxcore/src/px_image/px_format_info.cpp pxcore/src/px_image/px_image.cpp
  pxcore/src/px_image/px_jpeg_io.cpp pxcore/src/px_image/px_orient_into.cpp pxcore/src/px_image/px_rotate_into.cpp
  pxcore/src/px_image/px_rotate_scale.cpp pxcore/src/px_image/px_turn.cpp pxcore/src/px_image/px_turn_yuv.cpp
  pxcore/src/px_image/px_turn_buffer.cpp pxcore/src/px_image/px_turn_back.cpp
  # pxcore/src/px_csc
  pxcore/src/px_csc/px_converter.cpp pxcore/src/px_csc/px_csc_run.cpp
  # diag
  diag/decode_limits.cpp diag/jpeg_limits.cpp diag/kivsort.cpp diag/raw_image_size.cpp diag/rw_log.cpp
  diag/settings.cpp diag/time_stat.cpp
  # kernels
  kernels/convert_rows.cpp kernels/convert_rows_avx2.cpp kernels/convert_rows_sse2.cpp
  kernels/convert_rows_ssse3.cpp kernels/kernel_level.cpp kernels/pixel_rows.cpp
  kernels/pixel_rows_avx2.cpp kernels/pixel_rows_sse2.cpp kernels/plane_orient.cpp kernels/resample_rows.cpp kernels/worker_pool.cpp
  kernels/yuv_rows.cpp kernels/yuv_rows_avx2.cpp kernels/yuv_rows_sse2.cpp
  # platform/skia
  platform/skia/SkBitmap.cpp platform/skia/SkCanvas.cpp platform/skia/SkImageDecoder.cpp
  platform/skia/SkImageEncoder.cpp platform/skia/SkMatrix.cpp platform/skia/SkStream.cpp
  platform/skia/draw_copy.cpp platform/skia/draw_general.cpp platform/skia/draw_in_place.cpp
  platform/skia/draw_mapping.cpp platform/skia/draw_quarter_turn.cpp platform/skia/draw_scale.cpp
  platform/skia/jpeg_decode.cpp platform/skia/jpeg_encode.cpp platform/skia/jpeg_error.cpp
  platform/skia/png_decode.cpp platform/skia/png_encode.cpp platform/skia/png_row_filters.cpp
  platform/skia/png_writer.cpp platform/skia/out_of_memory.cpp
)
list(TRANSFORM KIV_LIBRARY_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
# Draw coordinates are computed alike by every path, whole-row tables and single pixels: no
# multiply-add contracted in one and not the other, whatever the target flags allow.
set_source_files_properties(${PROJECT_SOURCE_DIR}/platform/skia/draw_mapping.cpp PROPERTIES COMPILE_OPTIONS
                            -ffp-contract=off)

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

# cmake --install: the library and the Android log stand-in it links, the public headers, the
# platform stand-ins (off the loader's default path, in lib/kivjpeginterface/standins), the
# command-line tool with its manual page and bash completion, a pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

set(KIV_INSTALL_STANDINDIR ${CMAKE_INSTALL_LIBDIR}/kivjpeginterface/standins)
set(KIV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KivJpegInterface)

# The headers go into a folder of their own (generic names such as RWLog.h or PXImage.h do not
# belong in a shared include folder); pkg-config and the CMake package put it on the path.
set(KIV_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/kivjpeginterface)
install(TARGETS kivjpeginterface kivandroid EXPORT KivJpegInterfaceTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${KIV_INSTALL_HEADERDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${KIV_INSTALL_HEADERDIR}
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/android/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kivjpeginterface/platform FILES_MATCHING PATTERN "*.h")

get_property(kiv_installed_standins GLOBAL PROPERTY KIV_STANDIN_TARGETS)
if(kiv_installed_standins)
  install(TARGETS ${kiv_installed_standins} LIBRARY DESTINATION ${KIV_INSTALL_STANDINDIR})
endif()
if(TARGET kivjpeg)
  install(TARGETS kivjpeg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET kivjpeg_manual)
    install(FILES ${PROJECT_BINARY_DIR}/share/man/man1/kivjpeg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/kivjpeg/share/kivjpeg.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kivjpeg)
endif()

file(RELATIVE_PATH KIV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KIV_PC_TO_PREFIX "${KIV_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/kivjpeginterface.pc.in
  ${PROJECT_BINARY_DIR}/package/kivjpeginterface.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/kivjpeginterface.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT KivJpegInterfaceTargets NAMESPACE KivJpegInterface::
  DESTINATION ${KIV_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/KivJpegInterfaceConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/KivJpegInterfaceConfig.cmake
  INSTALL_DESTINATION ${KIV_INSTALL_CMAKEDIR}
  PATH_VARS KIV_INSTALL_STANDINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/KivJpegInterfaceConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/KivJpegInterfaceConfig.cmake
  ${PROJECT_BINARY_DIR}/package/KivJpegInterfaceConfigVersion.cmake
  DESTINATION ${KIV_INSTALL_CMAKEDIR})

# Installed binaries find the library beside them without a loader path. The build tree's
# binaries carry the same relative run path: one CMake would edit at install time is padded with
# a trailing ':', an empty entry that sends the loader looking in the current folder.
set_target_properties(kivjpeginterface PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON)

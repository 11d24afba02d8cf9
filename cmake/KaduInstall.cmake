include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kadu_package kadu_profile
  EXPORT kaduTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY
  ${PROJECT_SOURCE_DIR}/crates/kadu-package/include/
  ${PROJECT_SOURCE_DIR}/crates/kadu-profile/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kaduTargets
  NAMESPACE kadu::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kadu)

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/kaduConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kaduConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kadu)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/kaduConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/kaduConfig.cmake
  ${PROJECT_BINARY_DIR}/kaduConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kadu)

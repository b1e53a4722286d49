# SPDX-License-Identifier: BSD-2-Clause
# Install rules: the programs, the static and shared libraries, the public
# headers, the CMake package (orba::orbavfs, orba::orbawrite), pkg-config
# files and the man pages. No internal header is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS arcmake arcmerge tester arckey RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
if(TARGET arcmount)
  install(TARGETS arcmount RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mount)
endif()

foreach(lib orbavfs orbawrite)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_include_directories(${lib}_shared INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${lib}_static)
endforeach()
set_target_properties(orba_shared PROPERTIES EXPORT_NAME orbashared_static)
# A C program that links the static libraries needs the C++ runtime as well.
target_link_libraries(orba_shared INTERFACE $<INSTALL_INTERFACE:stdc++>)

foreach(lib orbavfs orbawrite)
  install(TARGETS ${lib}_shared EXPORT orbaTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lib}
                  NAMELINK_COMPONENT development)
endforeach()
install(TARGETS orbavfs orbawrite orba_shared EXPORT orbaTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/orba/orbavfs.h include/orba/orbawrite.h
              ${CMAKE_BINARY_DIR}/include/orba/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orba COMPONENT development)

set(ORBA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orba)
install(EXPORT orbaTargets NAMESPACE orba:: DESTINATION ${ORBA_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/orbaConfig.cmake.in ${CMAKE_BINARY_DIR}/orbaConfig.cmake
                              INSTALL_DESTINATION ${ORBA_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orbaConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orbaConfig.cmake ${CMAKE_BINARY_DIR}/orbaConfigVersion.cmake
        DESTINATION ${ORBA_CMAKE_DIR} COMPONENT development)

# pkg-config files, written at install time so that they name the prefix
# actually installed to (cmake --install --prefix P).
foreach(lib orbavfs orbawrite)
  if(lib STREQUAL "orbavfs")
    set(desc "Reader of signed, chunked ORBA archives")
  else()
    set(desc "Writer of signed, chunked ORBA archives")
  endif()
  install(CODE "
    set(ORBA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ORBA_PC_NAME ${lib})
    set(ORBA_PC_DESCRIPTION \"${desc}\")
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
    configure_file(${CMAKE_SOURCE_DIR}/cmake/orba.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc @ONLY)
  " COMPONENT development)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${lib}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# Man pages, installed compressed as Debian keeps them.
set(ORBA_MAN_PAGES arcmake.1:programs arcmerge.1:programs tester.1:programs arckey.1:programs orba.5:programs
                   orbavfs.3:development orbawrite.3:development)
if(TARGET arcmount)
  list(APPEND ORBA_MAN_PAGES arcmount.1:mount)
endif()
set(ORBA_MAN_GZ)
foreach(entry ${ORBA_MAN_PAGES})
  string(REPLACE ":" ";" pair ${entry})
  list(GET pair 0 page)
  list(GET pair 1 component)
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/docs/man/${page} > ${gz}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page} VERBATIM)
  list(APPEND ORBA_MAN_GZ ${gz})
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(orba_man_pages ALL DEPENDS ${ORBA_MAN_GZ})

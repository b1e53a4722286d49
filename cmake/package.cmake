# SPDX-License-Identifier: BSD-2-Clause
# Debian packages by CPack (scripts/package.sh): one per role.
#   orba-tools     arcmake, arcmerge, tester, arckey and the man pages
#   liborbavfs1    the reader's shared library
#   liborbawrite1  the writer's shared library
#   liborba-dev    headers, static libraries, CMake package, pkg-config files
#   orba-mount     arcmount and its man page (when it is built)
# Dependencies of the binaries come from dpkg-shlibdeps; the library
# packages carry shlibs files for the packages built against them.
set(ORBA_DEB_PACKAGES programs:orba-tools orbavfs:liborbavfs1 orbawrite:liborbawrite1
                      development:liborba-dev)
set(CPACK_COMPONENTS_ALL programs orbavfs orbawrite development)
if(TARGET arcmount)
  list(APPEND ORBA_DEB_PACKAGES mount:orba-mount)
  list(APPEND CPACK_COMPONENTS_ALL mount)
endif()

# Each package carries the copyright file and the changelog Debian asks for.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/deb/changelog.gz)
foreach(entry ${ORBA_DEB_PACKAGES})
  string(REPLACE ":" ";" pair ${entry})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orba)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The maintainer is the project's own name at a reserved-domain address
# until a real one exists (packaging/README).
set(CPACK_PACKAGE_CONTACT "orba developers <orba@example.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# Descriptions: the synopsis line, then paragraphs; CPack indents them.
set(ORBA_DEB_LONG "ORBA archives hold member files cut into 64 KiB chunks, each compressed\non its own, with an Ed25519 signature over the whole file, so that any\nbyte of any member can be read without unpacking the rest.\n\n")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "tools to make, test and extract ORBA archives\n${ORBA_DEB_LONG}This package holds arcmake, which packs a tree into an archive,\narcmerge, which writes a stack of archives as one, tester, which lists, tests and extracts one, and arckey, which makes\nsigning keys and checks signed archives.")
set(CPACK_DEBIAN_ORBAVFS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ORBAVFS_DESCRIPTION "reader library for ORBA archives\n${ORBA_DEB_LONG}This package holds the shared library liborbavfs, which opens and\nverifies an archive and reads its members at any offset.")
set(CPACK_DEBIAN_ORBAWRITE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ORBAWRITE_DESCRIPTION "writer library for ORBA archives\n${ORBA_DEB_LONG}This package holds the shared library liborbawrite, which creates and\nsigns an archive.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files for the ORBA archive libraries\n${ORBA_DEB_LONG}This package holds the headers, the static libraries, the CMake package\n(find_package(orba)) and the pkg-config files orbavfs.pc and orbawrite.pc.")
# The library packages tell dpkg to run ldconfig by trigger.
set(CPACK_DEBIAN_ORBAVFS_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_ORBAWRITE_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_MOUNT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_MOUNT_DESCRIPTION "mount ORBA archives as read-only directory trees\n${ORBA_DEB_LONG}This package holds arcmount, which shows an archive's members as files\nthrough FUSE after checking the archive and its signature.")
set(CPACK_DEBIAN_MOUNT_PACKAGE_DEPENDS "fuse3")
# Linking the static libraries from C needs the C++ runtime's development
# files: the package that holds the compiler's own libstdc++.a comes first,
# the virtual name after it for other compilers' runtimes.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
                OUTPUT_VARIABLE ORBA_LIBSTDCXX_A OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ORBA_LIBSTDCXX_DEV "")
if(IS_ABSOLUTE "${ORBA_LIBSTDCXX_A}" AND EXISTS "${ORBA_LIBSTDCXX_A}")
  get_filename_component(ORBA_LIBSTDCXX_A "${ORBA_LIBSTDCXX_A}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${ORBA_LIBSTDCXX_A}"
                  OUTPUT_VARIABLE ORBA_LIBSTDCXX_OWNER ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^libstdc\\+\\+-[0-9]+-dev" ORBA_LIBSTDCXX_DEV "${ORBA_LIBSTDCXX_OWNER}")
endif()
if(NOT ORBA_LIBSTDCXX_DEV AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" ORBA_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
  set(ORBA_LIBSTDCXX_DEV "libstdc++-${ORBA_GCC_MAJOR}-dev")
endif()
if(ORBA_LIBSTDCXX_DEV)
  set(ORBA_LIBSTDCXX_DEPENDS "${ORBA_LIBSTDCXX_DEV} | libstdc++-dev")
else()
  set(ORBA_LIBSTDCXX_DEPENDS "libstdc++-dev")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "liborbavfs1 (= ${PROJECT_VERSION}), liborbawrite1 (= ${PROJECT_VERSION}), ${ORBA_LIBSTDCXX_DEPENDS}, libc6-dev | libc-dev")

include(CPack)

# What `cmake --install` adds beside the programs (metainfo, the Debian changelog and copyright)
# and the Debian package built from the same install tree by CPack (`make deb`).

set(KELVANE_APPSTREAM_ID org.kelvane.Kelvane)
set(KELVANE_PACKAGE_MAINTAINER "Kelvane developers <kelvane@example.org>"
    CACHE STRING "Maintainer named in the Debian package and its changelog")
set(KELVANE_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/kelvane)

if(TARGET kelvane)
  # Installed under its id: software centres look the file up by that name.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/kelvane.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME ${KELVANE_APPSTREAM_ID}.metainfo.xml)
endif()

# A package without a revision is native, so its changelog is changelog.gz; the entry carries the
# project's version, taken from project() like everything else.
# Dated by the last commit (or SOURCE_DATE_EPOCH) rather than the hour of configuring, so that
# two builds of one commit give the same package.
set(KELVANE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT KELVANE_DATE_EPOCH)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE KELVANE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(KELVANE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(KELVANE_SAVED_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${KELVANE_DATE_EPOCH})
  string(TIMESTAMP KELVANE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${KELVANE_SAVED_EPOCH}")
else()
  string(TIMESTAMP KELVANE_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND sh -c "gzip -9nc \"$1\" > \"$1.gz\"" sh ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(kelvane_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz ${PROJECT_SOURCE_DIR}/resources/debian/copyright
        DESTINATION ${KELVANE_DOC_DIR})

if(KELVANE_BUILD_TESTS AND TARGET kelvane)
  find_program(KELVANE_APPSTREAMCLI appstreamcli REQUIRED)
  add_test(NAME appstream_metainfo
           COMMAND ${KELVANE_APPSTREAMCLI} validate --no-net
                   ${PROJECT_SOURCE_DIR}/resources/kelvane.metainfo.xml)
  set_tests_properties(appstream_metainfo PROPERTIES LABELS unit TIMEOUT 60)
  # The install rules, caught here rather than only when a package is built.
  if(TARGET kelvane-watch AND KELVANE_BUILD_MAN)
    add_test(NAME install_tree
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-install-tree.sh --install
                     ${PROJECT_BINARY_DIR})
    set_tests_properties(install_tree PROPERTIES LABELS integration TIMEOUT 120
                         ENVIRONMENT CMAKE=${CMAKE_COMMAND})
  endif()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
# All four parts: CPack would drop the fourth.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvane developers")
set(CPACK_PACKAGE_CONTACT "${KELVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watch a folder tree and name each entry that changes")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelvane watches one folder tree and names, one change at a time, the entry
in it that was created, deleted or changed. The system only wakes it: it then
takes a full snapshot of the tree and compares it with the one it took before
waiting. Temporary, hidden and system files are left out; links are never
followed.
.
This package holds the Qt dialog kelvane and the console program kelvane-watch.")
set(CPACK_STRIP_FILES ON)
# Packages are built as root from trees made under any umask; Debian wants 0755 folders.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads these as plugins, so dpkg-shlibdeps cannot see them. The X11 platform plugin comes with
# libqt6gui6 itself; without the SVG plugins the dialog falls back to the 32 px icon, and without
# the Wayland one it runs through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")

include(CPack)

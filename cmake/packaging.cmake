# Installation (make install / cmake --install) and the Debian package (make package / cpack).
include(GNUInstallDirs)

install(TARGETS tolvanex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages go out compressed, as Debian and most distributions keep them; man reads
# either form.
set(TOLVANEX_MAN_PAGE ${CMAKE_SOURCE_DIR}/docs/tolvanex.1)
find_program(TOLVANEX_GZIP gzip)
if(TOLVANEX_GZIP)
  set(TOLVANEX_MAN_GZ ${CMAKE_BINARY_DIR}/tolvanex.1.gz)
  add_custom_command(OUTPUT ${TOLVANEX_MAN_GZ}
    COMMAND ${TOLVANEX_GZIP} -9 -n -c ${TOLVANEX_MAN_PAGE} > ${TOLVANEX_MAN_GZ}
    DEPENDS ${TOLVANEX_MAN_PAGE} VERBATIM)
  add_custom_target(tolvanex_man ALL DEPENDS ${TOLVANEX_MAN_GZ})
  install(FILES ${TOLVANEX_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${TOLVANEX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${CMAKE_SOURCE_DIR}/docs/completion/tolvanex.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tolvanex)
# The README of the installed program: what to type, not how to build it.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/README DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Directories made by the install are world-readable whatever the umask of the caller.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package's own documents, which Debian requires in every package: the licence as a
# machine-readable copyright file (made from LICENSE) and the changelog, compressed without a
# time stamp so that the package is reproducible. They go only into the package, through
# deb_docs.cmake, which cpack runs while it stages the files.
set(TOLVANEX_DEB_COPYRIGHT ${CMAKE_BINARY_DIR}/deb/copyright)
set(TOLVANEX_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/deb/changelog.gz)
add_custom_command(OUTPUT ${TOLVANEX_DEB_COPYRIGHT}
  COMMAND ${CMAKE_COMMAND} -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE
          -DOUTPUT=${TOLVANEX_DEB_COPYRIGHT} -P ${CMAKE_SOURCE_DIR}/cmake/deb_copyright.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/cmake/deb_copyright.cmake VERBATIM)
add_custom_target(tolvanex_deb_copyright ALL DEPENDS ${TOLVANEX_DEB_COPYRIGHT})
if(TOLVANEX_GZIP)
  add_custom_command(OUTPUT ${TOLVANEX_DEB_CHANGELOG}
    COMMAND ${TOLVANEX_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${TOLVANEX_DEB_CHANGELOG}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(tolvanex_deb_changelog ALL DEPENDS ${TOLVANEX_DEB_CHANGELOG})
  set(TOLVANEX_DEB_DOCS "\"${TOLVANEX_DEB_COPYRIGHT}\" \"${TOLVANEX_DEB_CHANGELOG}\"")
else()
  set(TOLVANEX_DEB_DOCS "\"${TOLVANEX_DEB_COPYRIGHT}\"")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/deb_docs.cmake.in ${CMAKE_BINARY_DIR}/deb/deb_docs.cmake @ONLY)
set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/deb/deb_docs.cmake)

# The package is reproducible: its times are SOURCE_DATE_EPOCH, by default the date of the
# changelog's latest entry (its first trailer line), read here and handed to cpack through
# deb_epoch.cmake.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog TOLVANEX_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- [^>]*>  " "" TOLVANEX_CHANGELOG_DATE "${TOLVANEX_CHANGELOG_TRAILER}")
execute_process(COMMAND date -u -d "${TOLVANEX_CHANGELOG_DATE}" +%s
  OUTPUT_VARIABLE TOLVANEX_CHANGELOG_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE TOLVANEX_DATE_STATUS ERROR_QUIET)
if(TOLVANEX_DATE_STATUS EQUAL 0 AND TOLVANEX_CHANGELOG_EPOCH MATCHES "^[0-9]+$")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/deb_epoch.cmake.in ${CMAKE_BINARY_DIR}/deb/deb_epoch.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/deb/deb_epoch.cmake)
else()
  message(WARNING "packaging/changelog: no date in \"${TOLVANEX_CHANGELOG_TRAILER}\"; "
    "the package takes its times from SOURCE_DATE_EPOCH or the clock")
endif()

set(TOLVANEX_MAINTAINER "tolvanex developers <tolvanex@example.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvanex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt and decrypt files in place with the ZOR cipher")
# The long description as Debian lays it out: lines of at most 79 columns, an empty line
# between paragraphs.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tolvanex overwrites each selected file, 16 bytes at a time, with its"
  "ciphertext or its plaintext, keeping the file's name and length; no copy is"
  "made. The ZOR cipher is a 16-byte block cipher of ten substitution layers"
  "whose boxes are generated from a 16-byte key, run in cipher-feedback mode."
  ""
  "The key comes from an ASCII key file, from a binary internal key file that"
  "holds the generated boxes, or is typed in a dialogue on the terminal. Files"
  "are named on the command line, with the wildcards * and ?.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANEX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(TOLVANEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOLVANEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)

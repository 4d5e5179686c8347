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
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TOLVANEX_MAINTAINER "tolvanex developers <tolvanex@example.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvanex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "encrypt and decrypt files in place with the ZOR cipher")
set(CPACK_PACKAGE_DESCRIPTION "tolvanex rewrites each selected file in place with its \
ciphertext (or plaintext), keeping its name and its length. Keys come from an ASCII key file \
or a binary internal key file, or are typed in a dialogue on the terminal.")
set(CPACK_STRIP_FILES ON)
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

# Install rules and packages.
#
#   cmake --install BUILD --prefix PREFIX   bin/dovrel, bin/dovrel-keygen,
#                                           bin/dovrel-scp,
#                                           share/man/man1/dovrel.1.gz,
#                                           dovrel-keygen.1.gz and dovrel-scp.1.gz,
#                                           share/doc/dovrel/
#                                           (with copyright and changelog.gz)
#   cpack -G DEB   (in a POSIX build)       a Debian package of the same files
#   cpack -G ZIP   (in the Windows build)   dovrel.exe, dovrel-keygen.exe,
#                                           dovrel-scp.exe and the manuals as text
include(GNUInstallDirs)

set(DOVREL_MANUALS dovrel dovrel-keygen dovrel-scp)
foreach(manual ${DOVREL_MANUALS})
  configure_file(${CMAKE_SOURCE_DIR}/docs/${manual}.1 ${CMAKE_BINARY_DIR}/${manual}.1 @ONLY)
endforeach()
set(DOVREL_DOCS
  ${CMAKE_SOURCE_DIR}/README.md
  ${CMAKE_SOURCE_DIR}/docs/keys.md
  ${CMAKE_SOURCE_DIR}/docs/commands.md)

if(WIN32)
  # The manuals rendered as plain text for a system without man: overstrikes
  # removed, CRLF line ends.
  find_program(DOVREL_MANDOC mandoc)
  find_program(DOVREL_GROFF groff)
  if(NOT DOVREL_MANDOC AND NOT DOVREL_GROFF)
    message(WARNING "neither mandoc nor groff found: the zip carries the manuals' sources")
  endif()
  set(manual_texts)
  foreach(manual ${DOVREL_MANUALS})
    set(manual_text ${CMAKE_BINARY_DIR}/${manual}.txt)
    set(render)
    if(DOVREL_MANDOC)
      set(render ${DOVREL_MANDOC} -T ascii ${CMAKE_BINARY_DIR}/${manual}.1)
    elseif(DOVREL_GROFF)
      set(render ${DOVREL_GROFF} -t -man -T ascii -P -cbou ${CMAKE_BINARY_DIR}/${manual}.1)
    endif()
    if(render)
      add_custom_command(OUTPUT ${manual_text}
        COMMAND sh -c "\"$0\" \"$@\" | sed -e 's/.\\x08//g' -e 's/$/\\r/' > ${manual_text}" ${render}
        DEPENDS ${CMAKE_BINARY_DIR}/${manual}.1 VERBATIM)
    else()
      configure_file(${CMAKE_BINARY_DIR}/${manual}.1 ${manual_text} COPYONLY)
    endif()
    list(APPEND manual_texts ${manual_text})
  endforeach()
  add_custom_target(dovrel_manual ALL DEPENDS ${manual_texts})
  install(TARGETS dovrel dovrel-keygen dovrel-scp RUNTIME DESTINATION .)
  install(FILES ${manual_texts} DESTINATION .)
  install(FILES ${DOVREL_DOCS} DESTINATION doc)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  # The manual page and the changelog compressed, as Debian wants them
  # (gzip -n: no name or time inside, so the same sources give the same
  # package).
  string(REPLACE "-" "~" DOVREL_DEBIAN_VERSION "${DOVREL_VERSION}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  find_program(DOVREL_GZIP gzip REQUIRED)
  set(compressed)
  foreach(name dovrel.1 dovrel-keygen.1 dovrel-scp.1 changelog)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}.gz
      COMMAND sh -c "\"$0\" -9n < \"$1\" > \"$1.gz\"" ${DOVREL_GZIP} ${CMAKE_BINARY_DIR}/${name}
      DEPENDS ${CMAKE_BINARY_DIR}/${name} VERBATIM)
    list(APPEND compressed ${CMAKE_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(dovrel_manual ALL DEPENDS ${compressed})
  install(TARGETS dovrel dovrel-keygen dovrel-scp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/dovrel.1.gz ${CMAKE_BINARY_DIR}/dovrel-keygen.1.gz ${CMAKE_BINARY_DIR}/dovrel-scp.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${DOVREL_DOCS} ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${DOVREL_DEBIAN_VERSION})
endif()

set(CPACK_PACKAGE_NAME dovrel)
set(CPACK_PACKAGE_VERSION ${DOVREL_VERSION})
set(CPACK_PACKAGE_VENDOR "Halvane")
set(CPACK_PACKAGE_CONTACT "Dovrel developers <dovrel@halvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SSH protocol 1.5 client with nine session consoles")
set(CPACK_PACKAGE_DESCRIPTION
  "Dovrel is a terminal client for version 1 of the SSH protocol (protocol 1.5)
that holds up to nine remote sessions at once, each on its own console,
beside a command console and a log console. Every session passes through a
VT100-family terminal emulator with scrollback, colours, mouse selection and
KOI8-R, Windows-1251 or UTF-8 text. It offers RSA keys, local port
forwarding, compression, session logs, a host key cache with fingerprints
and a password lock. dovrel-keygen makes the protocol 1 RSA key pairs it
logs in with; dovrel-scp copies files to and from protocol 1 hosts.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY dovrel)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

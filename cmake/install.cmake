# What `cmake --install` puts in place, relative to the prefix:
#
#   bin/qbxplay, bin/qbxtool
#   share/man/man1/qbxplay.1, share/man/man1/qbxtool.1
#   share/qbxplay/qbxplay.id              the identification database
#   share/qbxplay/qbxplay-report.schema.json
#                                         JSON Schema of the QBXPLAY_REPORT run report
#   share/qbxplay/examples/               the example QBX files and their notes
#   share/qbxplay/openocd/                OpenOCD configuration for qbxtool serve
#   share/bash-completion/completions/qbxplay, .../qbxtool
#                                         (or where bash-completion says it looks)
#   share/doc/qbxplay/README.md
#
# and the Debian package of the same files (`cpack -G DEB` in the build
# folder): `qbxplay` from the hardware build, `qbxplay-sim` from the
# standard build, which only simulates. The two conflict: both own
# bin/qbxplay.
include(GNUInstallDirs)

install(TARGETS qbxplay qbxtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man pages say which build they come with: the standard build's
# sentence stands in the sources, the hardware build gets its own.
set(QBXPLAY_MAN_STANDARD_LINE
    "This page comes with the standard build, which only simulates.")
set(QBXPLAY_MAN_HARDWARE_LINE
    "This page comes with the hardware build, which drives real I/O ports.")
foreach(page qbxplay.1 qbxtool.1)
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(FIND "${text}" "${QBXPLAY_MAN_STANDARD_LINE}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "man/${page}: the line that names the build is missing:\n"
                        "  ${QBXPLAY_MAN_STANDARD_LINE}")
  endif()
  if(QBXPLAY_HARDWARE)
    string(REPLACE "${QBXPLAY_MAN_STANDARD_LINE}" "${QBXPLAY_MAN_HARDWARE_LINE}" text "${text}")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/man/${page} "${text}")
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(QBXPLAY_DATA_DIR ${CMAKE_INSTALL_DATADIR}/qbxplay)
install(FILES ${CMAKE_SOURCE_DIR}/qbxplay.id ${CMAKE_SOURCE_DIR}/app/qbxplay-report.schema.json
        DESTINATION ${QBXPLAY_DATA_DIR})
# The examples and their notes, not what playing them may leave beside them.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${QBXPLAY_DATA_DIR}/examples
        FILES_MATCHING PATTERN "*.qbx" PATTERN "*.md")
if(EXISTS ${CMAKE_SOURCE_DIR}/contrib/openocd)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/contrib/openocd/ DESTINATION ${QBXPLAY_DATA_DIR}/openocd)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# bash-completion loads a command's completion from a file named after the
# command, in its completions folder. Its pkg-config file names that folder
# under its own prefix; asked with ours, the answer stays inside the prefix
# the files are installed into.
set(QBXPLAY_BASH_COMPLETION_DIR "" CACHE STRING
    "Folder for the bash completion files, relative to the prefix (default: bash-completion's own)")
set(completion_dir "${QBXPLAY_BASH_COMPLETION_DIR}")
if(NOT completion_dir)
  set(completion_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  find_program(QBXPLAY_PKG_CONFIG pkg-config)
  if(QBXPLAY_PKG_CONFIG)
    execute_process(
      COMMAND ${QBXPLAY_PKG_CONFIG} --define-variable=prefix=${CMAKE_INSTALL_PREFIX}
              --variable=completionsdir bash-completion
      OUTPUT_VARIABLE asked OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    string(FIND "${asked}" "${CMAKE_INSTALL_PREFIX}/" at)
    if(NOT failed AND at EQUAL 0)
      string(LENGTH "${CMAKE_INSTALL_PREFIX}/" skip)
      string(SUBSTRING "${asked}" ${skip} -1 completion_dir)
    endif()
  endif()
endif()
install(FILES ${CMAKE_SOURCE_DIR}/contrib/bash-completion/qbxplay DESTINATION ${completion_dir})
install(FILES ${CMAKE_SOURCE_DIR}/contrib/bash-completion/qbxplay DESTINATION ${completion_dir}
        RENAME qbxtool)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "qbxplay project")
set(QBXPLAY_PACKAGE_CONTACT "qbxplay maintainers <root@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${QBXPLAY_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(QBXPLAY_PACKAGE_TEXT
    "qbxplay programs, verifies and identifies the PLDs on Quorvane single-board\n"
    "computers (heron, osprey, finch, wren, kestrel, plover, falcon, raven, egret,\n"
    "robin) by playing QBX files through the boards' GPIO ports. qbxtool compiles\n"
    "SVF to QBX, lists, decompiles and times QBX files, and serves the board's\n"
    "JTAG lines to OpenOCD (remote_bitbang).\n")
if(QBXPLAY_HARDWARE)
  set(CPACK_PACKAGE_NAME qbxplay)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS qbxplay-sim)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "QBX player for Quorvane boards - hardware build (real I/O ports)")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION ${QBXPLAY_PACKAGE_TEXT}
         "This is the hardware build: it drives the board's real I/O ports and needs\n"
         "root or the CAP_SYS_RAWIO capability. Install it only on these boards:\n"
         "bring-up writes chipset and GPIO configuration registers that mean\n"
         "something else on any other machine.")
else()
  set(CPACK_PACKAGE_NAME qbxplay-sim)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS qbxplay)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "QBX player for Quorvane boards - standard build, simulated board only")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION ${QBXPLAY_PACKAGE_TEXT}
         "This is the standard build: it only simulates. It plays against a simulated\n"
         "board and cannot reach a real I/O port, so it programs nothing; install the\n"
         "qbxplay package (the hardware build) on a board.")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i[3-6]86|x86)$")
  # Built with -m32 on a 64-bit machine, whose own architecture is amd64.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
if(NOT QBXPLAY_STATIC AND NOT CMAKE_CROSSCOMPILING)
  # The C and C++ libraries the binaries were linked against, as Depends.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

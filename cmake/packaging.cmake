# SPDX-License-Identifier: MIT
# The parts of the .deb that make it a Debian package lintian accepts: the
# man pages gzipped, the copyright and changelog in /usr/share/doc/kelvara,
# the udev rule that tags the adapter for the logged-in user, a description
# that names the backend, and the same bytes from every build of a commit.
# Included by the top CMakeLists.txt before include(CPack).

find_program(GZIP_PROGRAM gzip REQUIRED)
find_package(Git QUIET)
set(_pkg_dir ${PROJECT_BINARY_DIR}/packaging)

# gzip -n leaves the file name and time stamp out of the header: the .gz
# holds the page's bytes alone, whenever it is built.
# Makes packaging/NAME.gz in the build tree.
function(kelvara_gzip source)
    get_filename_component(_name ${source} NAME)
    add_custom_command(OUTPUT ${_pkg_dir}/${_name}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${_pkg_dir}/${_name}
        COMMAND ${GZIP_PROGRAM} -9nf ${_pkg_dir}/${_name}
        DEPENDS ${source}
        VERBATIM)
endfunction()

# The installed pages, which the man page tests check beside the sources.
set(KELVARA_MAN_PAGES_GZ ${_pkg_dir}/kelvara.1.gz ${_pkg_dir}/kelvara-sim.1.gz
    ${_pkg_dir}/kelvara-scan.1.gz)
kelvara_gzip(${PROJECT_SOURCE_DIR}/man/kelvara.1)
kelvara_gzip(${PROJECT_SOURCE_DIR}/man/kelvara-sim.1)
kelvara_gzip(${PROJECT_SOURCE_DIR}/man/kelvara-scan.1)
kelvara_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog)
add_custom_target(kelvara_package_docs ALL
    DEPENDS ${KELVARA_MAN_PAGES_GZ} ${_pkg_dir}/changelog.gz)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/LICENSE)

# The changelog's latest entry names the version the package carries.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog _changelog_top LIMIT_COUNT 1)
if(NOT _changelog_top MATCHES "^kelvara \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins '${_changelog_top}': its latest entry "
                        "must be for version ${PROJECT_VERSION}, the project's")
endif()

# The machine-readable copyright file, its licence text taken from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
if(NOT _license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(Permission .*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the licence text")
endif()
set(KELVARA_COPYRIGHT ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" KELVARA_LICENSE_DEP5 "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " KELVARA_LICENSE_DEP5 " ${KELVARA_LICENSE_DEP5}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${_pkg_dir}/copyright @ONLY)

install(FILES ${KELVARA_MAN_PAGES_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg_dir}/copyright ${_pkg_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Sorted before systemd's 73-seat-late.rules, which grants what it tags.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-kelvara-uaccess.rules
    DESTINATION lib/udev/rules.d)

# What this package drives the adapter with, said where apt shows it.
if(_backend STREQUAL "d2xx")
    string(APPEND CPACK_PACKAGE_DESCRIPTION "
This build drives the adapter through FTDI's D2XX library: it needs
libftd2xx, which FTDI ships outside Debian, and the ftdi_sio driver kept off
the adapter.")
elseif(_backend STREQUAL "tty")
    string(APPEND CPACK_PACKAGE_DESCRIPTION "
This build drives the adapter as a serial port of the kernel's ftdi_sio
driver and needs no vendor library.")
else()
    string(APPEND CPACK_PACKAGE_DESCRIPTION "
This build's kelvara, too, runs against the virtual vehicle and drives no
adapter.")
endif()

# Two builds of one commit give the same .deb: every time stamp in it is the
# last commit's, unless SOURCE_DATE_EPOCH already says otherwise. Read when
# cpack runs, so that a commit after configuring counts.
file(WRITE ${_pkg_dir}/cpack_project_config.cmake "\
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS \"${GIT_EXECUTABLE}\")
    execute_process(COMMAND \"${GIT_EXECUTABLE}\" -C \"${PROJECT_SOURCE_DIR}\" log -1 --format=%ct
        OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_epoch MATCHES \"^[0-9]+$\")
        set(ENV{SOURCE_DATE_EPOCH} \"\${_epoch}\")
    endif()
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${_pkg_dir}/cpack_project_config.cmake)

# Install rules and the Debian package.
#
# `cmake --install` puts the program, its manual page and its documents (the README, the
# changelog and the licence as Debian's copyright file, which Debian's checks expect in place of
# a LICENSE) under the prefix. The .deb carries the same files, the manual page and changelog
# compressed with gzip -9n as Debian expects them.
include(GNUInstallDirs)

set(KESTRELON_MAINTAINER "The Kestrelon developers <kestrelon@example.org>")
set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)

configure_file(${PROJECT_SOURCE_DIR}/docs/kestrelon.1.in ${packaging_dir}/kestrelon.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${packaging_dir}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/cpack_options.cmake.in
               ${packaging_dir}/cpack_options.cmake @ONLY)

# The copyright file in Debian's machine-readable format, its notice and terms taken from
# LICENSE so that the licence text lives in one place.
include(${PROJECT_SOURCE_DIR}/cmake/licence.cmake)
string(REGEX REPLACE "\n\n" "\n.\n" licence_terms "${licence_terms}")
string(REGEX REPLACE "\n" "\n " licence_terms "${licence_terms}")
file(CONFIGURE OUTPUT ${packaging_dir}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: @PROJECT_NAME@
Upstream-Contact: @KESTRELON_MAINTAINER@

Files: *
Copyright: @copyright_holders@
License: Expat
 @licence_terms@
")

add_custom_command(
  OUTPUT ${packaging_dir}/kestrelon.1.gz ${packaging_dir}/changelog.gz
  COMMAND gzip -9nkf kestrelon.1 changelog
  DEPENDS ${packaging_dir}/kestrelon.1 ${packaging_dir}/changelog
  WORKING_DIRECTORY ${packaging_dir}
  VERBATIM)
add_custom_target(debian_documents ALL
                  DEPENDS ${packaging_dir}/kestrelon.1.gz ${packaging_dir}/changelog.gz)

# The "program" and "documents" components make the plain installation; "debian" is only
# installed into the package (see packaging/cpack_options.cmake.in).
install(TARGETS kestrelon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${packaging_dir}/kestrelon.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT documents)
install(FILES README.md ${packaging_dir}/copyright ${packaging_dir}/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documents)
install(FILES ${packaging_dir}/kestrelon.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES README.md ${packaging_dir}/copyright ${packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Kestrelon developers")
set(CPACK_PACKAGE_CONTACT ${KESTRELON_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text-mode clock speed estimate with animated windows and tunes")
set(CPACK_PACKAGE_DESCRIPTION
"Kestrelon counts how many times a fixed polling loop (read the time of day as
text, compare it with the remembered text, add one to a counter) runs during
one whole clock second. It takes three such samples, averages them and maps
the average through a calibration table to a figure from 0 to 32 MHz, or to
\"greater than 32 MHz\", which is what any machine of this century shows.

Around the measurement it draws animated box windows and a progress bar in 16
colours in an 80 by 25 terminal and plays short square-wave tunes through
ALSA. R repeats the measurement, any other key or Ctrl+C ends it.")
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PROJECT_CONFIG_FILE ${packaging_dir}/cpack_options.cmake)
set(CPACK_KESTRELON_STRIP ${CMAKE_STRIP})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

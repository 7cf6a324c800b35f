# Everything beside the two programs that makes Klingmark at home on a desktop and in a
# shell: the menu entry, the icon, the AppStream description, the man page, and the Debian
# package built from them by CPack (`make package`, or `cpack -G DEB` in the build folder).
include(GNUInstallDirs)

set(KLINGMARK_DATA_DIR "${CMAKE_SOURCE_DIR}/data")

install(FILES "${KLINGMARK_DATA_DIR}/klingmark-cli.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

if(KLINGMARK_BUILD_APP)
  install(FILES "${KLINGMARK_DATA_DIR}/klingmark.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  # The PNG sizes are rendered from the SVG and kept in the repository, so building needs
  # no SVG converter.
  install(DIRECTORY "${KLINGMARK_DATA_DIR}/icons/hicolor"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
  # The release in the metainfo file carries the project's version.
  set(KLINGMARK_VERSION "${PROJECT_VERSION}")
  configure_file("${KLINGMARK_DATA_DIR}/de.klingmark.Klingmark.metainfo.xml"
                 "${CMAKE_BINARY_DIR}/data/de.klingmark.Klingmark.metainfo.xml" @ONLY)
  install(FILES "${CMAKE_BINARY_DIR}/data/de.klingmark.Klingmark.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
endif()

# ---- the Debian package ----
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "klingmark")
set(CPACK_PACKAGE_VENDOR "Klingmark")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Klingmark developers <klingmark@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for the ID3v2 tags of MP3 files")
set(CPACK_PACKAGE_DESCRIPTION
    "Klingmark lists the MP3 files of a folder with their stream facts, shows the selected\n\
file's eighteen tag fields in a grid and every embedded picture on a tab, and writes\n\
edited fields and pictures back into the file. klingmark-cli shows tags as text or JSON\n\
and sets fields and pictures from scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps (dpkg-dev) finds the libraries the programs link against, Qt among them;
# without it the Debian 12 packages are named by hand.
find_program(KLINGMARK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KLINGMARK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(KLINGMARK_BUILD_APP)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.4), libqt6dbus6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6core6 (>= 6.4), libstdc++6 (>= 12), libc6 (>= 2.34)")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libstdc++6 (>= 12), libc6 (>= 2.34)")
endif()
# Playing a file and showing its properties go through the desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

# The launcher as a desktop application: the install layout with its icons in the icon theme, the
# desktop entry and AppStream metadata, and the Debian package. (The copies of the icons compiled
# into the window are embedded by src/CMakeLists.txt.) Included from the top CMakeLists.txt after
# the targets exist.

set(TORVA_ICON_DIR ${PROJECT_SOURCE_DIR}/icons)

# ---------------------------------------------------------------------------------------------
# Install layout: the launcher in bin, its unpacker in libexec/torva (where the launcher looks
# first), the desktop entry, the icon in the hicolor theme and the AppStream metadata.
include(GNUInstallDirs)

set(TORVA_HOMEPAGE "https://torva.invalid/" CACHE STRING "The launcher's home page")
# The day this version was released: the metadata's release entry and the Debian changelog.
set(TORVA_RELEASE_DATE "2026-12-15")
set(TORVA_RELEASE_DATE_RFC2822 "Tue, 15 Dec 2026 12:00:00 +0000")

set(CPACK_PACKAGE_NAME torva-launcher)
set(CPACK_PACKAGE_VENDOR "The ${TORVA_PRODUCT_NAME} developers")
set(CPACK_PACKAGE_CONTACT "Torva maintainers <maintainers@torva.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the game ${TORVA_PRODUCT_NAME}")
# Lines within 80 columns, as Debian's package tools show them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Installs, updates, logs in to and starts the game ${TORVA_PRODUCT_NAME} from one window.\n"
  "Downloads resume where they stopped and are checked against the published\n"
  "digest, and an update either gives a working game or leaves the previous one\n"
  "working. It also holds a lobby to meet other players before a match.")

set(torva_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
set(torva_pkg_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${torva_linux}/com.torva.launcher.desktop.in
               ${torva_pkg_out}/${TORVA_BUNDLE_ID}.desktop @ONLY)
configure_file(${torva_linux}/com.torva.launcher.metainfo.xml.in
               ${torva_pkg_out}/${TORVA_BUNDLE_ID}.metainfo.xml @ONLY)

# The font's licence, as a machine-readable copyright file's licence paragraph wants it: every
# line indented by one space, empty lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/ui/assets/fonts/OFL.txt torva_ofl_lines)
set(TORVA_OFL_TEXT "")
foreach(line IN LISTS torva_ofl_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    set(line ".")
  endif()
  string(APPEND TORVA_OFL_TEXT " ${line}\n")
endforeach()
string(STRIP "${TORVA_OFL_TEXT}" TORVA_OFL_TEXT)
set(TORVA_OFL_TEXT " ${TORVA_OFL_TEXT}")
configure_file(${torva_linux}/copyright.in ${torva_pkg_out}/copyright @ONLY)
# The package is its own upstream (a native package), so its changelog is changelog.gz.
configure_file(${torva_linux}/changelog.in ${torva_pkg_out}/changelog @ONLY)
# Compressed without a name or time stamp, so the same changelog gives the same bytes.
execute_process(
  COMMAND gzip -n -9 -f -k ${torva_pkg_out}/changelog
  RESULT_VARIABLE torva_gzip_status)
if(NOT torva_gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the package changelog")
endif()

# On macOS the launcher is an application bundle (cmake/macos-bundle.cmake); the desktop entry,
# theme icons and metadata below are the Linux desktop's and are simply unused there.
install(TARGETS torva-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} BUNDLE DESTINATION .)
install(TARGETS ditto RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/torva)
install(FILES ${torva_pkg_out}/${TORVA_BUNDLE_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${torva_pkg_out}/${TORVA_BUNDLE_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET icon 0 file)
  list(GET icon 1 theme_size)
  install(FILES ${TORVA_ICON_DIR}/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${theme_size}/apps
          RENAME ${TORVA_BUNDLE_ID}.png)
endforeach()
install(FILES ${torva_pkg_out}/copyright ${torva_pkg_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})

# ---------------------------------------------------------------------------------------------
# The Debian package: cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps a games package's programs in /usr/games, and this one is the launcher
# in /usr/bin that fetches the game. Players find it by its desktop entry's Game category.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TORVA_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What WebKit starts at run time and so no library dependency names: the web content's sandbox,
# and the media plugins the background video plays through.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "bubblewrap, xdg-dbus-proxy, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav")
include(CPack)

# The launcher as a macOS application bundle: its Info.plist from packaging/macos/Info.plist.in
# and the icon in its resources. Included from src/CMakeLists.txt once the torva-launcher target
# exists; elsewhere it does nothing. docs/macos.md says what else the port needs.
if(APPLE)
  include(${PROJECT_SOURCE_DIR}/packaging/macos/bundle.cmake)
  # Made with the other icons by tools/assets/make-icons.sh and committed.
  set(TORVA_MACOS_ICON ${PROJECT_SOURCE_DIR}/icons/${MACOSX_BUNDLE_ICON_FILE})
  target_sources(torva-launcher PRIVATE ${TORVA_MACOS_ICON})
  set_source_files_properties(${TORVA_MACOS_ICON} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
  set_target_properties(torva-launcher PROPERTIES
    MACOSX_BUNDLE TRUE
    MACOSX_BUNDLE_INFO_PLIST ${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in
    MACOSX_BUNDLE_GUI_IDENTIFIER "${MACOSX_BUNDLE_GUI_IDENTIFIER}"
    MACOSX_BUNDLE_BUNDLE_NAME "${MACOSX_BUNDLE_BUNDLE_NAME}"
    MACOSX_BUNDLE_SHORT_VERSION_STRING "${MACOSX_BUNDLE_SHORT_VERSION_STRING}"
    MACOSX_BUNDLE_BUNDLE_VERSION "${MACOSX_BUNDLE_BUNDLE_VERSION}"
    MACOSX_BUNDLE_ICON_FILE "${MACOSX_BUNDLE_ICON_FILE}")
endif()

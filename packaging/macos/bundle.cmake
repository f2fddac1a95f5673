# The values the bundle's Info.plist is made from, under the names CMake gives them when it
# configures packaging/macos/Info.plist.in for a MACOSX_BUNDLE target (CMake itself supplies
# MACOSX_BUNDLE_EXECUTABLE_NAME, the target's output name). Read by cmake/macos-bundle.cmake and by
# tests/package/macos-plist.test.mjs, so the test checks the plist a build would make.
# Needs TORVA_BUNDLE_ID, TORVA_PRODUCT_NAME and PROJECT_VERSION.
set(MACOSX_BUNDLE_GUI_IDENTIFIER "${TORVA_BUNDLE_ID}")
set(MACOSX_BUNDLE_BUNDLE_NAME "${TORVA_PRODUCT_NAME}")
set(MACOSX_BUNDLE_SHORT_VERSION_STRING "${PROJECT_VERSION}")
set(MACOSX_BUNDLE_BUNDLE_VERSION "${PROJECT_VERSION}")
set(MACOSX_BUNDLE_ICON_FILE icon.icns)
# The first macOS whose WebKit has WKScriptMessageHandlerWithReply, which the bridge's answers need.
set(TORVA_MACOS_MINIMUM_VERSION 11.0)

# The bundle icons a package of the launcher carries beside the PNG sizes: "icon.ico" (the
# four PNG sizes, by ImageMagick) and "icon.icns" (32, 128 and 256 pixels, by png2icns of
# icnsutils), made from icons/ into the build's icons/ folder.
find_program(PNG2ICNS_EXECUTABLE png2icns REQUIRED)
set(BUNDLE_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(ICO_SOURCES ${PROJECT_SOURCE_DIR}/icons/32x32.png ${PROJECT_SOURCE_DIR}/icons/64x64.png
  ${PROJECT_SOURCE_DIR}/icons/128x128.png ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png)
set(ICNS_SOURCES ${PROJECT_SOURCE_DIR}/icons/32x32.png ${PROJECT_SOURCE_DIR}/icons/128x128.png
  ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png)
add_custom_command(OUTPUT ${BUNDLE_ICON_DIR}/icon.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BUNDLE_ICON_DIR}
  COMMAND ${CONVERT_EXECUTABLE} ${ICO_SOURCES} ${BUNDLE_ICON_DIR}/icon.ico
  DEPENDS ${ICO_SOURCES}
  COMMENT "Making icon.ico"
  VERBATIM)
# png2icns names each picture's chunk on its standard output; the build log does not need it.
add_custom_command(OUTPUT ${BUNDLE_ICON_DIR}/icon.icns
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BUNDLE_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -E remove -f ${BUNDLE_ICON_DIR}/icon.icns
  COMMAND sh -c "exec \"$0\" \"$@\" >/dev/null" ${PNG2ICNS_EXECUTABLE} ${BUNDLE_ICON_DIR}/icon.icns ${ICNS_SOURCES}
  DEPENDS ${ICNS_SOURCES}
  COMMENT "Making icon.icns"
  VERBATIM)
add_custom_target(bundle_icons ALL DEPENDS ${BUNDLE_ICON_DIR}/icon.ico ${BUNDLE_ICON_DIR}/icon.icns)

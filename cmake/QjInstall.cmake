# What an installed copy holds (cmake --install, the Debian package of cmake/QjPackage.cmake).
# The program, the whiteboard, the helper programs and the modules go into one program
# folder, /usr/lib/qjscreenshare: each finds the others beside itself (the program's own
# folder, /proc/self/exe) and loads its libraries through the run path $ORIGIN, so the
# folder is only ever moved whole. /usr/bin/qjscreenshare leads to the program there.
# Tests, benchmarks, probes, build tools and fuzz targets are not installed.
# Included last from the top folder, once every target exists.

set(QJ_PACKAGE_NAME qjscreenshare)
# Names the desktop entry, the icon and the software centres' metadata alike.
set(QJ_APP_ID example.qjscreenshare.QJScreenShare)
set(QJ_INSTALL_PROGRAM_DIR lib/${QJ_PACKAGE_NAME})
set(QJ_PACKAGE_MAINTAINER "QJScreenShare developers <dev@qjscreenshare.example>")
set(QJ_HOMEPAGE "https://www.qjscreenshare.example")

# Everything the program starts or loads from its folder.
set(QJ_INSTALLED_TARGETS
  QJScreenShare QJWhiteBoardSS relaycast_win filehost_win
  corelink corenet qjrtc qjwebrtc Tessera56_vs)
set(_qj_installed)
foreach(_qj_target ${QJ_INSTALLED_TARGETS})
  if(TARGET ${_qj_target})
    list(APPEND _qj_installed ${_qj_target})
  else()
    message(WARNING "${_qj_target} is not built here: an installed copy would miss it")
  endif()
endforeach()
install(TARGETS ${_qj_installed}
  RUNTIME DESTINATION ${QJ_INSTALL_PROGRAM_DIR}
  LIBRARY DESTINATION ${QJ_INSTALL_PROGRAM_DIR})

set(_qj_made ${CMAKE_BINARY_DIR}/packaging)
set(_qj_sources ${CMAKE_SOURCE_DIR}/packaging)

# A relative link: the program reads its folder from /proc/self/exe, which names the
# program itself, not the link.
file(MAKE_DIRECTORY ${_qj_made}/bin)
file(CREATE_LINK ../${QJ_INSTALL_PROGRAM_DIR}/QJScreenShare ${_qj_made}/bin/${QJ_PACKAGE_NAME} SYMBOLIC)
install(PROGRAMS ${_qj_made}/bin/${QJ_PACKAGE_NAME} DESTINATION bin)

# The menu entry (the whiteboard is started from the program, so it has none), the
# software centres' metadata and the icon: the SVG, and PNGs drawn from it at the usual
# sizes, for desktops that take no SVG. The SVG declares 16 px.
install(FILES ${_qj_sources}/${QJ_APP_ID}.desktop DESTINATION share/applications)
configure_file(${_qj_sources}/${QJ_APP_ID}.metainfo.xml.in ${_qj_made}/${QJ_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_qj_made}/${QJ_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${_qj_sources}/icons/${QJ_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
set(_qj_icon_pngs)
foreach(_qj_size_scale 16:1 22:1.375 24:1.5 32:2 48:3 64:4 128:8 256:16 512:32)
  string(REPLACE ":" ";" _qj_pair ${_qj_size_scale})
  list(GET _qj_pair 0 _qj_size)
  list(GET _qj_pair 1 _qj_scale)
  set(_qj_folder ${_qj_made}/icons/${_qj_size}x${_qj_size}/apps)
  add_custom_command(OUTPUT ${_qj_folder}/${QJ_APP_ID}.png
    COMMAND qj-svg2png ${_qj_scale} ${_qj_sources}/icons ${_qj_folder} ${QJ_APP_ID}.svg
    DEPENDS qj-svg2png ${_qj_sources}/icons/${QJ_APP_ID}.svg
    COMMENT "Drawing the ${_qj_size} px icon" VERBATIM)
  list(APPEND _qj_icon_pngs ${_qj_folder}/${QJ_APP_ID}.png)
  install(FILES ${_qj_folder}/${QJ_APP_ID}.png DESTINATION share/icons/hicolor/${_qj_size}x${_qj_size}/apps)
endforeach()
add_custom_target(qj-icons ALL DEPENDS ${_qj_icon_pngs})

# The manual page, the change log and the copyright, as Debian keeps them: compressed
# without a time stamp, so that the same tree gives the same package.
execute_process(COMMAND date -u -R -d ${QJ_RELEASE_DATE}
  OUTPUT_VARIABLE QJ_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(_qj_page qjscreenshare.1 changelog)
  configure_file(${_qj_sources}/${_qj_page}.in ${_qj_made}/${_qj_page} @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${_qj_made}/${_qj_page}
    OUTPUT_FILE ${_qj_made}/${_qj_page}.gz COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES ${_qj_made}/qjscreenshare.1.gz DESTINATION share/man/man1)
install(FILES ${_qj_made}/changelog.gz ${_qj_sources}/copyright DESTINATION share/doc/${QJ_PACKAGE_NAME})

# What make package builds before it packs: the installed files, not the tests.
add_custom_target(qj-installed-files DEPENDS ${_qj_installed} qj-icons)

include(${CMAKE_CURRENT_LIST_DIR}/QjPackage.cmake)

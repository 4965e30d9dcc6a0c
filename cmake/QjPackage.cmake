# The Debian package of what cmake/QjInstall.cmake installs: make package writes
# build/qjscreenshare_<version>_amd64.deb.
#
# Depends: the libraries the programs link, as dpkg-shlibdeps finds them, and what they
# only open at run time, which nothing finds by itself:
#   - the GStreamer elements of the WebRTC links (webrtcbin, DTLS and SRTP: -bad; the
#     ICE agent: -nice; RTP, its payloaders and pulsesink: -good; app sources and
#     sinks, Opus, conversion: -base);
#   - the DNS-SD library discovery opens (libdns_sd.so.1);
#   - xdg-open, which opens a saved recording's or file's folder;
#   - a font with the program's Chinese words: a fresh Debian has none.
# Recommends: the Avahi daemon discovery talks to (without it the program says what is
# missing and pupils type the teacher's address), and Qt's own translations, which put
# Qt's dialogs and standard buttons in the user's language.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QJ_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QJScreenShare developers")
set(CPACK_PACKAGE_CONTACT ${QJ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share a PC's screen and sound with every PC in a classroom")
# CPack puts the summary before it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "QJScreenShare shares a teacher's screen and sound with every PC on the
local network. Pupils find the share on the network, or type the
teacher's address, and watch it in a window or in full screen.
.
While sharing, the teacher can send files, ask questions, record the
lesson, draw over the screen with the whiteboard, and lock the pupils'
screens.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QJ_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, \
libavahi-compat-libdnssd1, xdg-utils, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, qttranslations5-l10n")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack gives a package with a library anywhere under /usr/lib maintainer scripts that run
# ldconfig; the loader never searches the program folder, so they only cost time (and
# Debian wants ldconfig run by trigger). They are taken out of the package made.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/QjPackageWithoutLdconfig.cmake)

include(CPack)

# The Debian package of the reader: `cpack` in a release build packs what
# `cmake --install` puts in place, and names the system packages it needs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelin)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fast desktop PDF reader with a library view")
set(CPACK_PACKAGE_CONTACT "Korvelin developers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
# The libraries the executable links (GTK, WebKitGTK, fontconfig, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Text in a font that a PDF names but does not embed is drawn with one of
# these, found through fontconfig: metric twins of Arial, Times New Roman and
# Courier New, DejaVu for wide Latin, Greek and Cyrillic cover, and a CJK
# fallback (Noto CJK adds Korean).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2 | fonts-liberation, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-droid-fallback | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-noto-cjk")
# Debian's copyright file, and the AppStream record by which software centres
# list the reader.
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/app.korvelin.reader.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
include(CPack)

# Install rules: the runtime layout under a prefix, as a Linux package lays it
# out. `cmake --install build --prefix /usr` gives
#   bin/tessaron                       the application
#   lib/tessaron/                      the on-demand modules and every helper program
#   share/tessaron/                    resources and OCR models (helpers linked from here)
#   share/applications, icons, metainfo, man
# The application finds everything relative to its own executable, so the
# prefix is not compiled in.

install(PROGRAMS ${TESSARON_BUNDLE_BIN}/tessaron DESTINATION bin)
install(DIRECTORY ${TESSARON_BUNDLE_DIR}/lib/tessaron DESTINATION lib USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${TESSARON_BUNDLE_DIR}/share/ DESTINATION share USE_SOURCE_PERMISSIONS)
install(FILES ${CMAKE_SOURCE_DIR}/resources/metainfo/local.tools.corvane.metainfo.xml DESTINATION share/metainfo)
file(GLOB TESSARON_MAN_PAGES ${CMAKE_SOURCE_DIR}/resources/man/*.1)
install(FILES ${TESSARON_MAN_PAGES} DESTINATION share/man/man1)
# Programs do not belong under share/: each helper moves to lib/tessaron/
# at the same relative path, and a relative link takes its old place, so the
# application and the helpers find one another as in the build's layout.
install(CODE "set(TESSARON_INSTALL_ROOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/packaging/move_programs.cmake)

# Installing and packaging. `cmake --install build --prefix DIR` puts the
# three programs in DIR/bin and the README and docs in DIR/share/doc/bully;
# `cpack -G DEB` in the build folder makes a Debian package of the same
# files (installed under /usr). Only the programs are installed: the tests,
# benchmarks and fuzz targets stay in the build folder.
include(GNUInstallDirs)
foreach(program bully bully-explore bully-trace)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(BULLY_PACKAGE_CONTACT "bully developers <bully-developers@example.org>"
    CACHE STRING "The maintainer the Debian package names")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bully)
set(CPACK_PACKAGE_CONTACT "${BULLY_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Bully leader election among N simulated nodes, with an explorer of many runs and a drawing of one")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package's dependencies (the C++ runtime only) are found by
# dpkg-shlibdeps, which reads the programs with `file`.
find_program(BULLY_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(BULLY_FILE file)
if(BULLY_DPKG_SHLIBDEPS AND BULLY_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "Left out: the dependencies of the Debian package, which dpkg-shlibdeps finds (Debian packages dpkg-dev, file)")
endif()
include(CPack)

# Installs into a scratch prefix, runs each installed program there, builds
# the package and lists it. Not in the sanitizer build, whose programs are
# no one's to install.
find_program(BULLY_DPKG_DEB dpkg-deb)
if(BULLY_TESTS AND NOT BULLY_SANITIZE AND TARGET bully-explore AND TARGET bully-trace)
  if(BULLY_DPKG_DEB)
    add_test(NAME install_and_package COMMAND ${CMAKE_SOURCE_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(install_and_package PROPERTIES TIMEOUT 600)
  else()
    message(STATUS "Left out: the test of the install and the package, which needs dpkg-deb (Debian package dpkg)")
  endif()
endif()

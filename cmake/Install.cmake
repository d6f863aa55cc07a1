# The embedding kit: what `cmake --install` puts where, the pkg-config file,
# the CMake package (find_package(sdcfilter) -> sdcfilter::sdcfilter), the
# sdcdump man page and the Debian package (CPack, `make package`).
#
# Installed tree (GNU layout; LIBDIR is lib or lib/<multiarch>):
#   include/sdcfilter/sdcfilter.h          the filter's entry points and records
#   include/sdcfilter/sdcfilter_options.h  the host utility library's options
#   LIBDIR/libsdcfilter.so.1(.0.0), .so    the filter; finds libsdcplatform
#                                          beside itself ($ORIGIN)
#   LIBDIR/libsdcplatform.so.1(.0.0), .so  the host utility library and heap
#   LIBDIR/pkgconfig/sdcfilter.pc
#   LIBDIR/cmake/sdcfilter/                sdcfilterConfig.cmake and its targets
#   bin/sdcdump                            finds its libraries relative to itself
#   bin/sdcserve                           the HTTP service, likewise
#   share/man/man1/sdcdump.1, sdcserve.1
#   lib/systemd/system/sdcserve.service    (below the prefix: /usr in the package)
#   share/doc/sdcfilter/                   README.md and docs/*.md (hosting.md, trace.md,
#                                          sdcdump.md, ...),
#                                          examples/ (host.c, host_ole32.h, CMakeLists.txt)
# On Windows (the mingw build) the DLLs go to bin/ and their import libraries
# (.dll.a) to lib/; scripts/dist-win adds the .def files and Microsoft-style
# import libraries (.lib) and zips the tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  set_target_properties(sdcfilter sdcplatform PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # A copied or installed filter finds the platform library beside itself.
  set_target_properties(sdcfilter PROPERTIES INSTALL_RPATH "\$ORIGIN")
else()
  # The DLL names stay sdcfilter.dll and sdcplatform.dll (hosts load them by
  # name); the version goes into the image header.
  set_target_properties(sdcfilter sdcplatform PROPERTIES
    VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endif()

# `cmake --install` copies what the build made and builds nothing, so the
# target `installable` builds all of it: the libraries and, where the host is
# built, sdcdump and sdcserve (`make demo` builds it). The first install rule
# looks for every one of those files and, when one is missing, stops before
# anything is copied, naming the command that builds it: no half-installed
# prefix.
set(SDC_INSTALLED_TARGETS sdcfilter sdcplatform)
foreach(program sdcdump sdcserve)
  if(TARGET ${program})
    list(APPEND SDC_INSTALLED_TARGETS ${program})
  endif()
endforeach()
add_custom_target(installable)
add_dependencies(installable ${SDC_INSTALLED_TARGETS})
set(SDC_INSTALLED_FILES "")
foreach(target IN LISTS SDC_INSTALLED_TARGETS)
  string(APPEND SDC_INSTALLED_FILES " \"$<TARGET_FILE:${target}>\"")
endforeach()
install(CODE "
  foreach(built IN ITEMS ${SDC_INSTALLED_FILES})
    if(NOT EXISTS \"\${built}\")
      message(FATAL_ERROR \"\${built} has not been built: nothing installed. \"
        \"Build what the install takes first: make demo, or \"
        \"cmake --build \\\"${PROJECT_BINARY_DIR}\\\" --target installable\")
    endif()
  endforeach()")

# Installed binaries are stripped (as `cmake --install --strip`); the debug
# information stays with the build tree's copies. (The Windows zip is made by
# scripts/dist-win from its own install.)
if(NOT WIN32)
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()
install(TARGETS sdcfilter sdcplatform EXPORT sdcfilterTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/sdcfilter.h
  ${PROJECT_SOURCE_DIR}/include/sdcfilter_options.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/sdcfilter)
file(GLOB SDC_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${SDC_DOC_PAGES} ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/host.c ${PROJECT_SOURCE_DIR}/examples/host_ole32.h
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# ---- pkg-config and the CMake package
# The .pc file finds the tree from its own place (${pcfiledir}), so the same
# file serves `cmake --install --prefix ANY`, the Debian package and a copied
# tree.
file(RELATIVE_PATH SDC_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" SDC_PC_TO_PREFIX "${SDC_PC_TO_PREFIX}")
set(SDC_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(SDC_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/sdcfilter.pc.in ${PROJECT_BINARY_DIR}/sdcfilter.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sdcfilter.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(SDC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/sdcfilter)
install(EXPORT sdcfilterTargets NAMESPACE sdcfilter:: DESTINATION ${SDC_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sdcfilterConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sdcfilterConfig.cmake INSTALL_DESTINATION ${SDC_CMAKE_DIR})
# Same major version: the soname and the host contract are those of the major.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sdcfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sdcfilterConfig.cmake
  ${PROJECT_BINARY_DIR}/sdcfilterConfigVersion.cmake DESTINATION ${SDC_CMAKE_DIR})

# ---- sdcdump: the program, its man page
if(TARGET sdcdump)
  file(RELATIVE_PATH SDC_BIN_TO_LIB ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(sdcdump PROPERTIES INSTALL_RPATH "\$ORIGIN/${SDC_BIN_TO_LIB}")
  install(TARGETS sdcdump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The man page (docs/sdcdump.1, written by hand) with the project's version,
  # made when the build is configured, so that every build can install it.
  configure_file(${PROJECT_SOURCE_DIR}/docs/sdcdump.1 ${PROJECT_BINARY_DIR}/sdcdump.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sdcdump.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# ---- sdcserve: the program, its man page, its systemd unit
if(TARGET sdcserve)
  set_target_properties(sdcserve PROPERTIES INSTALL_RPATH "\$ORIGIN/${SDC_BIN_TO_LIB}")
  install(TARGETS sdcserve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/docs/sdcserve.1 ${PROJECT_BINARY_DIR}/sdcserve.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sdcserve.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # lib/systemd/system below the prefix (/usr in the Debian package).
  install(FILES ${PROJECT_SOURCE_DIR}/host/serve/sdcserve.service DESTINATION lib/systemd/system)
endif()

# ---- the Debian package: make package (cpack -G DEB in the default build)
if(NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME sdcfilter)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_CONTACT "sdcfilter maintainers <sdcfilter@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The sdcfilter library reads StarOffice Calc spreadsheets (.sdc compound
documents) for a host conversion or indexing engine, through callbacks. The
package holds the filter and platform libraries, their headers, pkg-config
and CMake files, the sdcdump tool, the sdcserve HTTP service with its systemd
unit (not enabled), and the host guide with an example host.")
  # The run-time dependencies from the binaries themselves (libgsf for
  # sdcdump, libmicrohttpd for sdcserve, the C and C++ run-times).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libzip is loaded at run time (host/lib/zip_lazy.cpp), so the binaries do
  # not name it: its package by Debian's naming of a library's soname
  # (libzip.so.4: libzip4).
  if(SDC_LIBZIP_SONAME_FOUND MATCHES "^lib(.+)\\.so\\.([0-9]+)$")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "lib${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()

# ---- the kit's tests (default preset): the installed tree and the package,
# each building the example host and checking it against sdcdump. Sanitized
# builds are left out: a plain C program cannot link their libraries.
if(SDC_TESTS AND TARGET sdcdump AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  add_test(NAME kit_install
    COMMAND ${PROJECT_SOURCE_DIR}/tests/kit/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  add_test(NAME sdcdump_man
    COMMAND ${PROJECT_SOURCE_DIR}/tests/kit/man_test.sh $<TARGET_FILE:sdcdump> ${PROJECT_BINARY_DIR}/sdcdump.1)
  add_test(NAME sdcserve_man
    COMMAND ${PROJECT_SOURCE_DIR}/tests/kit/man_test.sh $<TARGET_FILE:sdcserve> ${PROJECT_BINARY_DIR}/sdcserve.1)
  add_test(NAME kit_deb
    COMMAND ${PROJECT_SOURCE_DIR}/tests/kit/deb_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  # Both install from the same build folder (its install manifest), so one
  # at a time.
  set_tests_properties(kit_install kit_deb PROPERTIES TIMEOUT 300 RESOURCE_LOCK sdc_install_tree)
  # The README's two commands in a fresh clone of the repository (its
  # committed HEAD), with a build of its own (about 10 s of 2 CPUs).
  add_test(NAME readme_setup COMMAND ${PROJECT_SOURCE_DIR}/tests/kit/readme_test.sh ${PROJECT_SOURCE_DIR})
  set_tests_properties(readme_setup PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 ENVIRONMENT "JOBS=2")
endif()

# ---- the Windows kit's test (mingw preset): make the zip from this build,
# then build the example from the unpacked zip alone and run it under wine.
if(SDC_TESTS AND WIN32)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 SDC_KIT_WINE_RUN)
  add_test(NAME dist_win_zip COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/dist-win ${PROJECT_BINARY_DIR})
  add_test(NAME dist_win_example
    COMMAND ${PROJECT_SOURCE_DIR}/tests/kit/dist_win_test.sh
      ${PROJECT_BINARY_DIR}/dist/sdcfilter-${PROJECT_VERSION}-win32.zip ${PROJECT_SOURCE_DIR}
      ${CMAKE_C_COMPILER} ${SDC_KIT_WINE_RUN})
  set_tests_properties(dist_win_zip PROPERTIES FIXTURES_SETUP dist_win TIMEOUT 300)
  set_tests_properties(dist_win_example PROPERTIES FIXTURES_REQUIRED "wine;dist_win" TIMEOUT 600
    ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
endif()

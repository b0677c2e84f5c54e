# Installation: the two static libraries, their public headers, a CMake package
# and two pkg-config files. The programs install themselves
# (programs/CMakeLists.txt).
#
#   <prefix>/lib/libsubsynth.a (subsynth::sound), libsubsynth_synth.a (subsynth::synth)
#   <prefix>/include/subsynth/{wavio,dsp,synth}/*.hpp
#   <prefix>/bin/lowsaw, sweepsaw, droptom, twinsaw, subsynth
#   <prefix>/lib/cmake/subsynth/subsynth{Config,ConfigVersion,Targets}.cmake
#   <prefix>/lib/pkgconfig/subsynth.pc, subsynth-synth.pc
#
# The headers keep their directory under include/subsynth/, and that directory is
# the include root a consumer gets, so `#include "wavio/wav.hpp"` reads the same
# inside the tree and outside it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SUBSYNTH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/subsynth
    CACHE STRING "Where the CMake package files are installed, relative to the prefix")

target_include_directories(sound PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/subsynth>)
set_target_properties(sound PROPERTIES EXPORT_NAME sound)

install(TARGETS sound synth EXPORT subsynthTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# Every header of the three library directories is public; the internal ones
# live in a detail/ folder below them and stay behind, and so does the TOML
# patch unit (synth/toml/), which is not part of the libraries.
install(DIRECTORY wavio dsp synth
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/subsynth
  FILES_MATCHING
  PATTERN "*.hpp"
  PATTERN "detail" EXCLUDE
  PATTERN "toml" EXCLUDE)

install(EXPORT subsynthTargets
  NAMESPACE subsynth::
  DESTINATION ${SUBSYNTH_INSTALL_CMAKEDIR})

configure_package_config_file(cmake/subsynthConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/subsynthConfig.cmake
  INSTALL_DESTINATION ${SUBSYNTH_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the interface, so only the same
# major and minor version is taken as compatible.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/subsynthConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/subsynthConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/subsynthConfigVersion.cmake
  DESTINATION ${SUBSYNTH_INSTALL_CMAKEDIR})

# The .pc file finds the prefix from its own place (${pcfiledir}), so that it
# stays right under `cmake --install --prefix`, DESTDIR or a moved tree.
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
  set(pc_libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(pc_includedir "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_up "/root/${pkgconfig_dir}" "/root")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
  set(pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/subsynth.pc.in ${CMAKE_CURRENT_BINARY_DIR}/subsynth.pc @ONLY)
configure_file(cmake/subsynth-synth.pc.in ${CMAKE_CURRENT_BINARY_DIR}/subsynth-synth.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/subsynth.pc ${CMAKE_CURRENT_BINARY_DIR}/subsynth-synth.pc
  DESTINATION ${pkgconfig_dir})


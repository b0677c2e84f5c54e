# What the WebAssembly build needs from the host besides the compiler.
#
# toml++ for the WebAssembly build. The library is header-only, but its
# headers sit in the host's /usr/include beside the host's C library, which a
# cross compiler must not see: the directory toml++/ alone is linked into the
# build tree and made the include directory of tomlplusplus::tomlplusplus, and
# synth/'s find_package(tomlplusplus) finds that target.
set(SUBSYNTH_WEB_TOML_INCLUDE "/usr/include" CACHE PATH
    "The directory holding toml++/toml.h (Debian package libtomlplusplus-dev)")
if(NOT EXISTS "${SUBSYNTH_WEB_TOML_INCLUDE}/toml++/toml.h")
  message(FATAL_ERROR "toml++ not found in ${SUBSYNTH_WEB_TOML_INCLUDE} (apt-get install "
                      "libtomlplusplus-dev, or set SUBSYNTH_WEB_TOML_INCLUDE)")
endif()
set(web_toml_root "${CMAKE_BINARY_DIR}/toml_include")
file(MAKE_DIRECTORY "${web_toml_root}")
file(CREATE_LINK "${SUBSYNTH_WEB_TOML_INCLUDE}/toml++" "${web_toml_root}/toml++" SYMBOLIC)
file(WRITE "${CMAKE_BINARY_DIR}/toml_config/tomlplusplusConfig.cmake"
     "if(NOT TARGET tomlplusplus::tomlplusplus)\n"
     "  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)\n"
     "  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES\n"
     "    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES \"${web_toml_root}\"\n"
     "    INTERFACE_INCLUDE_DIRECTORIES \"${web_toml_root}\")\n"
     "endif()\n")
set(tomlplusplus_DIR "${CMAKE_BINARY_DIR}/toml_config" CACHE PATH "toml++ for the WebAssembly build" FORCE)

# Headers of Linux that Emscripten's C library lacks, for the sound library.
target_include_directories(sound SYSTEM PRIVATE ${CMAKE_CURRENT_LIST_DIR}/compat)

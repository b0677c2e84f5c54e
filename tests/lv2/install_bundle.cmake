# Installs the plugin's bundle alone (the install component `lv2`) into a
# prefix made anew, and checks it is there:
#   cmake -DBUILD=<build dir> -DPREFIX=<prefix> -DBUNDLES=<prefix>/lib/lv2 -P install_bundle.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component lv2
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the install of subsynth.lv2 failed")
endif()
if(NOT EXISTS ${BUNDLES}/subsynth.lv2/manifest.ttl)
  message(FATAL_ERROR "no ${BUNDLES}/subsynth.lv2/manifest.ttl after the install")
endif()

# The release for Windows, made by CPack (`cmake --build build-win --target
# package`): KavoMT5-<version>-win64.zip and beside it the installer
# KavoMT5-<version>-win64-setup.exe (NSIS, packaging/windows/NSIS.template.in:
# per user, without administrator rights, upgrades and uninstalls that keep the
# trader's files). Both hold the two programs, the
# Qt libraries and plugins they load, the MinGW runtime, resource\ with its
# README, the package bridge, an example kvo_manager.ini, the trader's notes, and
# for many machines the Prometheus and Grafana files with docs/fleet.md.
# Everything is stripped of debugging sections.

install(FILES ${PROJECT_SOURCE_DIR}/resource/README.md DESTINATION resource)
install(FILES ${PROJECT_SOURCE_DIR}/tools/mt5bridge/kvo_mt5_bridge.py DESTINATION mt5bridge)
# many machines: the Prometheus configuration, its alert rules, the Grafana dashboard and the steps
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/prometheus ${PROJECT_SOURCE_DIR}/packaging/grafana
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/fleet.md DESTINATION .)
# the trader's files in Windows line endings, for Notepad
foreach(file kvo_manager.ini 使用说明.txt)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${file}.in
                 ${CMAKE_BINARY_DIR}/package/${file} @ONLY NEWLINE_STYLE WIN32)
  install(FILES ${CMAKE_BINARY_DIR}/package/${file} DESTINATION .)
endforeach()
# Qt's libraries come with their debugging sections: stripped, the zip is a third of the size
install(CODE "
  file(GLOB_RECURSE binaries \"\${CMAKE_INSTALL_PREFIX}/*.dll\" \"\${CMAKE_INSTALL_PREFIX}/*.exe\")
  foreach(binary \${binaries})
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${binary}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"cannot strip \${binary}\")
    endif()
  endforeach()
")

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME KavoMT5)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME KavoMT5-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# unpacked, the zip gives one folder of its own name (the installer, none: it installs into the chosen one)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# the installer: our own NSIS script (packaging/windows/NSIS.template.in), its icon the program's
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_KVO_ICON ${CMAKE_BINARY_DIR}/kvo_manager.ico)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/windows/cpack_generators.cmake)
include(CPack)

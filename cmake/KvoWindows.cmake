# What the Windows build needs beyond the compiler: Qt for MinGW-w64 for the
# window, the program folder every Windows program runs from (build-win/bin
# holds the programs with the DLLs and plugins they load, laid out as in the
# release zip), and the resources of a Windows program (manifest, icon,
# version). Included by the top-level CMakeLists.txt in a Windows build only.

# Every program and DLL of the build in one folder: the window and its tests
# start from there under Wine exactly as from the unpacked zip.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

set(KVO_QT_MINGW "" CACHE PATH
    "Qt for MinGW-w64 (scripts/qt-mingw.sh installs it) for the window's Windows build")
set(KVO_WINDOWS_UI OFF)
if(CMAKE_CROSSCOMPILING AND KVO_QT_MINGW)
  if(NOT EXISTS ${KVO_QT_MINGW}/lib/cmake/Qt6/Qt6Config.cmake)
    message(FATAL_ERROR "KVO_QT_MINGW=${KVO_QT_MINGW} holds no Qt: run scripts/qt-mingw.sh")
  endif()
  # the toolchain searches packages only under its find root; moc, rcc and uic are Debian's
  list(APPEND CMAKE_FIND_ROOT_PATH ${KVO_QT_MINGW})
  list(APPEND CMAKE_PREFIX_PATH ${KVO_QT_MINGW})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  set(KVO_WINDOWS_UI ON)
elseif(NOT CMAKE_CROSSCOMPILING)
  # a native Windows build (Qt for MSVC or MinGW from the Qt installer) finds Qt itself
  set(KVO_WINDOWS_UI ON)
endif()

# The MinGW runtime libraries that Qt's libraries load (a program of our own
# without Qt links them statically).
set(KVO_MINGW_RUNTIME_DLLS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
# The Qt libraries and plugins the window loads: platform "windows", style
# "windowsvista", TLS through Schannel for the notice board.
set(KVO_QT_MODULES Core Gui Widgets Network)
set(KVO_QT_PLUGINS platforms/qwindows styles/qwindowsvistastyle tls/qschannelbackend)

# kvo_windows_runtime(): copies the Qt libraries and plugins, Qt's Chinese
# translation and the MinGW runtime into the program folder (target
# kvo_windows_runtime) and installs them for the zip. Qt::Test goes into the
# folder only (the tests load it).
function(kvo_windows_runtime)
  set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  find_package(Qt6 6.4 REQUIRED COMPONENTS ${KVO_QT_MODULES} Test)
  set(files "")
  foreach(module ${KVO_QT_MODULES} Test)
    get_target_property(location Qt6::${module} IMPORTED_LOCATION_RELEASE)
    if(NOT location)
      get_target_property(location Qt6::${module} IMPORTED_LOCATION)
    endif()
    list(APPEND files "${location}|.")
    if(NOT module STREQUAL "Test")
      install(FILES ${location} DESTINATION .)
    endif()
  endforeach()
  get_target_property(core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
  get_filename_component(qt_prefix ${core_dll} DIRECTORY)
  get_filename_component(qt_prefix ${qt_prefix} DIRECTORY)
  foreach(plugin ${KVO_QT_PLUGINS})
    get_filename_component(sub ${plugin} DIRECTORY)
    set(file ${qt_prefix}/plugins/${plugin}.dll)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "Qt plugin ${file} is missing")
    endif()
    list(APPEND files "${file}|${sub}")
    install(FILES ${file} DESTINATION ${sub})
  endforeach()
  foreach(dll ${KVO_MINGW_RUNTIME_DLLS})
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
      # libwinpthread lives with the MinGW headers, not with the compiler
      find_file(found_${dll} ${dll} PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH)
      set(found ${found_${dll}})
    endif()
    if(NOT EXISTS "${found}")
      message(FATAL_ERROR "MinGW runtime library ${dll} not found")
    endif()
    list(APPEND files "${found}|.")
    install(FILES ${found} DESTINATION .)
  endforeach()

  # Qt's own texts in Chinese (ui/qt_translation.cpp): Debian's translation, the same on every OS
  find_file(KVO_QT_CHINESE qtbase_zh_CN.qm PATHS ${qt_prefix}/translations /usr/share/qt6/translations
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KVO_QT_CHINESE)
    message(FATAL_ERROR "qtbase_zh_CN.qm not found: install qt6-translations-l10n")
  endif()
  list(APPEND files "${KVO_QT_CHINESE}|translations")
  install(FILES ${KVO_QT_CHINESE} DESTINATION translations)

  set(commands "")
  set(outputs "")
  foreach(entry ${files})
    string(REPLACE "|" ";" parts ${entry})
    list(GET parts 0 file)
    list(GET parts 1 sub)
    get_filename_component(name ${file} NAME)
    list(APPEND outputs ${bin}/${sub}/${name})
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/${sub}
                         COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${bin}/${sub})
  endforeach()
  add_custom_command(OUTPUT ${outputs} ${commands} COMMENT "Qt and MinGW runtime into ${bin}")
  add_custom_target(kvo_windows_runtime ALL DEPENDS ${outputs})
endfunction()

# kvo_windows_resources(TARGET NAME DESCRIPTION MANIFEST): the version
# resource, the application manifest and the program's icon, compiled into the
# program. NAME is the file name without ".exe"; MANIFEST a manifest in
# packaging/windows (its @KVO_RC_VERSION4@ becomes the version).
function(kvo_windows_resources target name description manifest)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(KVO_RC_NAME ${name})
  set(KVO_RC_DESCRIPTION ${description})
  set(KVO_RC_VERSION4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(KVO_RC_MANIFEST ${dir}/${name}.manifest)
  set(KVO_RC_ICON ${CMAKE_BINARY_DIR}/kvo_manager.ico)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${manifest} ${KVO_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${name}.rc @ONLY)
  kvo_windows_icon()
  target_sources(${target} PRIVATE ${dir}/${name}.rc)
  set_source_files_properties(${dir}/${name}.rc PROPERTIES
                              OBJECT_DEPENDS "${KVO_RC_MANIFEST};${KVO_RC_ICON}")
  add_dependencies(${target} kvo_windows_icon)
endfunction()

# The program icon (.ico) made from the window's own icon (ui/theme.cpp), once per build.
function(kvo_windows_icon)
  if(TARGET kvo_windows_icon)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/kvo_manager.ico
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows/make_icon.py
            ${PROJECT_SOURCE_DIR}/ui/theme.cpp ${CMAKE_BINARY_DIR}/kvo_manager.ico
    DEPENDS ${PROJECT_SOURCE_DIR}/ui/theme.cpp ${PROJECT_SOURCE_DIR}/packaging/windows/make_icon.py
    COMMENT "program icon from ui/theme.cpp")
  add_custom_target(kvo_windows_icon DEPENDS ${CMAKE_BINARY_DIR}/kvo_manager.ico)
endfunction()

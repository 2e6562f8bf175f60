# Header-only libraries come from Debian's packages. A cross build must not see
# the host's /usr/include as a whole, so their headers are copied into the build.
function(kvo_header_only name subdir)
  if(CMAKE_CROSSCOMPILING)
    set(dst ${CMAKE_BINARY_DIR}/third_party/include)
    if(NOT EXISTS /usr/include/${subdir})
      message(FATAL_ERROR "/usr/include/${subdir} is missing: install its Debian package")
    endif()
    file(COPY /usr/include/${subdir} DESTINATION ${dst})
    add_library(${name} INTERFACE)
    target_include_directories(${name} SYSTEM INTERFACE ${dst})
  else()
    add_library(${name} INTERFACE)
  endif()
endfunction()

kvo_header_only(kvo_json nlohmann)
kvo_header_only(kvo_cli11 CLI)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
endif()

# cpp-httplib, the manager's /metrics endpoint. Natively Debian's
# libcpp-httplib-dev (its header and library). Debian ships that library split
# in two; the Windows build compiles upstream's single header from Debian's
# source package of the same version, which scripts/httplib-source.sh puts in
# KVO_HTTPLIB_DIR.
add_library(kvo_httplib INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(KVO_HTTPLIB_DIR "$ENV{HOME}/.cache/kvo/cpp-httplib-0.11.4" CACHE PATH
      "Folder with cpp-httplib's single header httplib.h (scripts/httplib-source.sh)")
  if(NOT EXISTS ${KVO_HTTPLIB_DIR}/httplib.h)
    message(FATAL_ERROR "${KVO_HTTPLIB_DIR}/httplib.h is missing: scripts/httplib-source.sh fetches it")
  endif()
  target_include_directories(kvo_httplib SYSTEM INTERFACE ${KVO_HTTPLIB_DIR})
  target_link_libraries(kvo_httplib INTERFACE ws2_32)
else()
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(kvo_httplib INTERFACE PkgConfig::HTTPLIB)
endif()

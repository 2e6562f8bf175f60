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

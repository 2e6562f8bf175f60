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

# SQLite (the history): Debian's libsqlite3 natively. The Windows build compiles
# SQLite's amalgamation, made from Debian's own source by
# scripts/sqlite-amalgamation.sh into a cache outside the checkout; the made
# archive beside the checkout (../shared/sqlite) is unpacked there once, its
# sha256 checked by the script.
if(CMAKE_CROSSCOMPILING)
  set(KVO_SQLITE_AMALGAMATION "$ENV{HOME}/.cache/kvo/sqlite-3.40.1" CACHE PATH
      "SQLite's amalgamation (sqlite3.c) for the Windows build (scripts/sqlite-amalgamation.sh)")
  set(archive ${PROJECT_SOURCE_DIR}/../shared/sqlite/sqlite-amalgamation-3.40.1.tar.xz)
  if(NOT EXISTS ${KVO_SQLITE_AMALGAMATION}/sqlite3.c AND EXISTS ${archive})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env KVO_SQLITE_AMALGAMATION=${KVO_SQLITE_AMALGAMATION}
              ${PROJECT_SOURCE_DIR}/scripts/sqlite-amalgamation.sh --unpack ${archive}
      RESULT_VARIABLE unpacked)
    if(NOT unpacked EQUAL 0)
      message(FATAL_ERROR "${archive} could not be unpacked into ${KVO_SQLITE_AMALGAMATION}")
    endif()
  endif()
  if(NOT EXISTS ${KVO_SQLITE_AMALGAMATION}/sqlite3.c)
    message(FATAL_ERROR "No SQLite amalgamation in ${KVO_SQLITE_AMALGAMATION}: "
                        "run scripts/sqlite-amalgamation.sh")
  endif()
  enable_language(C)
  add_library(kvo_sqlite STATIC ${KVO_SQLITE_AMALGAMATION}/sqlite3.c)
  target_include_directories(kvo_sqlite SYSTEM PUBLIC ${KVO_SQLITE_AMALGAMATION})
  # serialized threading as Debian's; no extension loading (nothing loads code from a path)
  target_compile_definitions(kvo_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(kvo_sqlite PRIVATE -O2 -w)
else()
  find_package(SQLite3 REQUIRED)
  add_library(kvo_sqlite INTERFACE)
  target_link_libraries(kvo_sqlite INTERFACE SQLite::SQLite3)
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

# One interface target that carries the language level, the warnings and the
# definitions for every target of the project.
add_library(kvo_options INTERFACE)
target_compile_features(kvo_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(kvo_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports std::string appends as overlapping copies (GCC bug 105329)
  target_compile_options(kvo_options INTERFACE -Wno-restrict)
endif()
if(KVO_WERROR)
  target_compile_options(kvo_options INTERFACE -Werror)
endif()
if(WIN32)
  target_compile_definitions(kvo_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # A self-contained executable runs under Wine and on a bare Windows machine alike.
  # Programs with Qt (property KVO_QT_RUNTIME) share the MinGW runtime libraries
  # that Qt's own libraries load, so that one copy of it runs in the process.
  target_link_options(kvo_options INTERFACE
    $<$<NOT:$<BOOL:$<TARGET_PROPERTY:KVO_QT_RUNTIME>>>:-static -static-libgcc -static-libstdc++>)
endif()

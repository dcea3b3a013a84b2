# vantorel_warnings(target): the warning set for our own code. Third-party code (the VST 3 SDK)
# is compiled with warnings off and included as SYSTEM.
function(vantorel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(VANTOREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vantorel_platform_sources(var): drops from the list in var the sources of the other platform.
# A file whose name ends in _win (foo_win.cpp, foo_win_test.cpp) is Windows code, one ending in
# _linux is Linux code; every other file builds everywhere.
function(vantorel_platform_sources var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "_linux(_test)?\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "_win(_test)?\\.cpp$")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# vantorel_library(name dir DEPS ...): a static library of every .cpp in dir, or an interface
# library while the folder holds headers only.
function(vantorel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  vantorel_platform_sources(sources)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    vantorel_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vantorel_warnings(target): the warning set for our own code. Third-party code (the VST 3 SDK)
# is compiled with warnings off and included as SYSTEM.
function(vantorel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  # GCC 12 at -O3 reports overlapping copies inside libstdc++'s own string concatenation
  # ("literal" + std::string&&), which cannot happen (GCC bug 105329).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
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

# vantorel_library(name DEPS ...): a static library of every .cpp in the current folder and its
# subfolders (a subfolder with a CMakeLists.txt of its own is a library of its own and stays out),
# or an interface library while the folder holds headers only.
function(vantorel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(sources "")
  foreach(source ${found})
    set(own TRUE)
    foreach(list ${lists})
      get_filename_component(nested ${list} DIRECTORY)
      string(FIND "${source}" "${nested}/" at)
      if(at EQUAL 0)
        set(own FALSE)
      endif()
    endforeach()
    if(own)
      list(APPEND sources ${source})
    endif()
  endforeach()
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

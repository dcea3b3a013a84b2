# The Windows configuration (the mingw-w64 cross build, cmake/mingw-w64-x86_64.cmake). It keeps the
# layout of the Linux build and adds only what the target needs:
# - every program and the module link libstdc++, libgcc and winpthread statically, so that they
#   need no DLL beside them;
# - nlohmann::json and GoogleTest come from Debian's packages for the build machine (the one
#   header-only, the other as sources that this toolchain compiles), not from copies in the tree.
add_link_options(-static)

# Debian's nlohmann-json3-dev names /usr/include as its include folder, which would put the build
# machine's C library before the target's. Expose its one folder alone instead.
find_path(VANTOREL_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT VANTOREL_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found (package nlohmann-json3-dev)")
endif()
set(json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK ${VANTOREL_JSON_INCLUDE}/nlohmann ${json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${json_include})

if(VANTOREL_TESTS)
  set(VANTOREL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest sources, built by the cross toolchain (package libgtest-dev)")
  if(NOT EXISTS ${VANTOREL_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources at VANTOREL_GOOGLETEST_SOURCE")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VANTOREL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL
                   SYSTEM)
endif()

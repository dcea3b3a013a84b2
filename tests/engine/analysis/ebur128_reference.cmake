# The meter side by side with libebur128, a reference library for this test and the benchmarks
# only: it is never linked into the plug-in. Debian has it for the build machine alone, so the
# Windows build goes without.
if(TARGET vantorel_engine_analysis AND NOT WIN32)
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::EBUR128)
    pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
  endif()
  add_executable(engine_analysis_ebur128_reference ${CMAKE_CURRENT_LIST_DIR}/ebur128_reference.cpp)
  target_link_libraries(engine_analysis_ebur128_reference
    PRIVATE vantorel_engine_analysis vantorel_test_support PkgConfig::EBUR128)
  vantorel_warnings(engine_analysis_ebur128_reference)
  gtest_discover_tests(engine_analysis_ebur128_reference DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "engine/analysis")
endif()

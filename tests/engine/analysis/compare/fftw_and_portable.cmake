# FFTW checks our FFT in its test. It is a reference for tests and benchmarks only: it is never
# linked into the plug-in, and Debian has it for the build machine alone, so the FFT's test is a
# Linux test. The FFT and lag-search tests run a second time on the portable code alone, which
# machines without AVX run.
if(TARGET engine_analysis_compare_fft_plan_linux_test)
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::FFTW3)
    pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
  endif()
  target_link_libraries(engine_analysis_compare_fft_plan_linux_test PRIVATE PkgConfig::FFTW3)

  # The numerics alone: the rest of the folder builds on the whole analysis library.
  set(compare_sources)
  foreach(source fft_plan lag_finder block_statistics sum_levels)
    list(APPEND compare_sources ${PROJECT_SOURCE_DIR}/engine/analysis/compare/${source}.cpp)
  endforeach()
  foreach(name fft_plan_linux lag_finder)
    set(target engine_analysis_compare_${name}_portable_test)
    add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${name}_test.cpp ${compare_sources}
      ${PROJECT_SOURCE_DIR}/engine/analysis/envelopes/sinc_kernel.cpp)
    target_compile_definitions(${target} PRIVATE VANTOREL_PORTABLE_ONLY)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE vantorel_test_support PkgConfig::FFTW3)
    vantorel_warnings(${target})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "portable."
      PROPERTIES LABELS "engine/analysis")
  endforeach()
endif()

# FFTW checks our FFT in its test. It is a reference for tests and benchmarks only: it is never
# linked into the plug-in.
if(TARGET engine_analysis_compare_fft_plan_test)
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::FFTW3)
    pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
  endif()
  target_link_libraries(engine_analysis_compare_fft_plan_test PRIVATE PkgConfig::FFTW3)
endif()

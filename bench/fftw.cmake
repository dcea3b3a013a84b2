# FFTW runs beside our FFT in its benchmark, as a reference only: it is never linked into the
# plug-in.
if(TARGET fft_plan_bench)
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::FFTW3F)
    pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
  endif()
  target_link_libraries(fft_plan_bench PRIVATE PkgConfig::FFTW3F)
endif()

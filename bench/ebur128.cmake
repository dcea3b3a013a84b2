# libebur128 runs beside the meter in its benchmark, as a reference only: it is never linked into
# the plug-in.
if(TARGET meter_blocks_bench)
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::EBUR128)
    pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
  endif()
  target_link_libraries(meter_blocks_bench PRIVATE PkgConfig::EBUR128)
endif()

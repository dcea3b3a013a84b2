# libFuzzer target for routeUiUri, built only by clang (the sanitizer build of the test command).
# The router and the lookup are compiled here so that they carry the fuzzer's coverage
# instrumentation; the table comes from its library. The test runs it for a bounded time from the
# committed seeds, writing new inputs to a corpus in the build directory.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(ui_route_fuzzer
    ${CMAKE_CURRENT_LIST_DIR}/ui_route_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/page/assets/ui_route.cpp
    ${PROJECT_SOURCE_DIR}/page/assets/embedded_assets.cpp)
  target_include_directories(ui_route_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(ui_route_fuzzer PRIVATE vantorel_page_table)
  target_compile_options(ui_route_fuzzer PRIVATE -fsanitize=fuzzer -O2)
  target_link_options(ui_route_fuzzer PRIVATE -fsanitize=fuzzer)
  vantorel_warnings(ui_route_fuzzer)

  set(ui_route_corpus ${CMAKE_CURRENT_BINARY_DIR}/ui_route_corpus)
  file(MAKE_DIRECTORY ${ui_route_corpus})
  add_test(NAME page_ui_route_fuzz
    COMMAND ui_route_fuzzer -max_total_time=30 -timeout=10 -print_final_stats=1
      -dict=${CMAKE_CURRENT_LIST_DIR}/ui_route_fuzz.dict
      ${ui_route_corpus} ${CMAKE_CURRENT_LIST_DIR}/ui_route_seeds)
  set_tests_properties(page_ui_route_fuzz PROPERTIES LABELS "page;fuzz" TIMEOUT 300)
endif()

# libFuzzer target for parseTraceView, built only by clang (the sanitizer build of the test
# command). It compiles the parser itself, so that it carries the fuzzer's coverage
# instrumentation; the test runs it for a bounded time from the committed seeds, writing new
# inputs to a corpus inside the build directory.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(trace_view_fuzzer
    ${CMAKE_CURRENT_LIST_DIR}/trace_view_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/editor/traces/trace_view.cpp)
  target_include_directories(trace_view_fuzzer PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(trace_view_fuzzer PRIVATE nlohmann_json::nlohmann_json)
  # Optimised even in the Debug build: at -O0 the JSON library runs a few hundred inputs a second.
  target_compile_options(trace_view_fuzzer PRIVATE -fsanitize=fuzzer -O2)
  target_link_options(trace_view_fuzzer PRIVATE -fsanitize=fuzzer)
  vantorel_warnings(trace_view_fuzzer)

  set(trace_view_corpus ${CMAKE_CURRENT_BINARY_DIR}/trace_view_corpus)
  file(MAKE_DIRECTORY ${trace_view_corpus})
  add_test(NAME editor_traces_trace_view_fuzz
    COMMAND trace_view_fuzzer -max_total_time=30 -timeout=10 -print_final_stats=1
      -dict=${CMAKE_CURRENT_LIST_DIR}/trace_view_fuzz.dict
      ${trace_view_corpus} ${CMAKE_CURRENT_LIST_DIR}/trace_view_seeds)
  set_tests_properties(editor_traces_trace_view_fuzz PROPERTIES LABELS "editor/traces;fuzz" TIMEOUT 300)
endif()

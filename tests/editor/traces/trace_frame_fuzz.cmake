# libFuzzer target for parseTraceFrame and the geometry helpers, built only by clang (the sanitizer
# build of the test command). It compiles the helpers itself, so that they carry the fuzzer's
# coverage instrumentation. Its seeds are the frames of the shared table of cases, written into
# the build directory by a fixture before the bounded run; new inputs go to a corpus beside them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(traces_dir ${PROJECT_SOURCE_DIR}/editor/traces)
  add_executable(trace_frame_fuzzer
    ${CMAKE_CURRENT_LIST_DIR}/trace_frame_fuzzer.cpp
    ${traces_dir}/geometry/cancellation_highlight.cpp
    ${traces_dir}/geometry/difference_bands.cpp
    ${traces_dir}/geometry/frame_barcode.cpp
    ${traces_dir}/geometry/lane_colours.cpp
    ${traces_dir}/geometry/lane_rows.cpp
    ${traces_dir}/trace_frame.cpp
    ${traces_dir}/geometry/trace_placement.cpp)
  target_include_directories(trace_frame_fuzzer PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(trace_frame_fuzzer PRIVATE nlohmann_json::nlohmann_json)
  target_compile_options(trace_frame_fuzzer PRIVATE -fsanitize=fuzzer -O2)
  target_link_options(trace_frame_fuzzer PRIVATE -fsanitize=fuzzer)
  vantorel_warnings(trace_frame_fuzzer)

  add_executable(trace_frame_seed_writer ${CMAKE_CURRENT_LIST_DIR}/trace_frame_seed_writer.cpp)
  target_include_directories(trace_frame_seed_writer PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(trace_frame_seed_writer PRIVATE vantorel_editor_traces)
  vantorel_warnings(trace_frame_seed_writer)

  set(trace_frame_seeds ${CMAKE_CURRENT_BINARY_DIR}/trace_frame_seeds)
  set(trace_frame_corpus ${CMAKE_CURRENT_BINARY_DIR}/trace_frame_corpus)
  file(MAKE_DIRECTORY ${trace_frame_seeds} ${trace_frame_corpus})
  add_test(NAME editor_traces_trace_frame_seeds
    COMMAND trace_frame_seed_writer ${CMAKE_CURRENT_LIST_DIR}/trace_geometry_cases.json
      ${trace_frame_seeds})
  set_tests_properties(editor_traces_trace_frame_seeds PROPERTIES
    LABELS "editor/traces;fuzz" FIXTURES_SETUP trace_frame_seeds)
  add_test(NAME editor_traces_trace_frame_fuzz
    COMMAND trace_frame_fuzzer -max_total_time=30 -timeout=10 -print_final_stats=1
      ${trace_frame_corpus} ${trace_frame_seeds})
  set_tests_properties(editor_traces_trace_frame_fuzz PROPERTIES
    LABELS "editor/traces;fuzz" TIMEOUT 300 FIXTURES_REQUIRED trace_frame_seeds)
endif()

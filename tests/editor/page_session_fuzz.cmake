# libFuzzer target for the page session, built only by clang (the sanitizer build of the test
# command). The session and message sources are compiled here so that they carry the fuzzer's
# coverage instrumentation; the engine and the analysis come from their libraries. The test runs
# it for a bounded time from the committed seeds, writing new inputs to a corpus in the build
# directory.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_executable(page_session_fuzzer
    ${CMAKE_CURRENT_LIST_DIR}/page_session_fuzzer.cpp
    ${PROJECT_SOURCE_DIR}/editor/page_session.cpp
    ${PROJECT_SOURCE_DIR}/editor/page_messages.cpp)
  target_include_directories(page_session_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(page_session_fuzzer PRIVATE VANTOREL_VERSION="${PROJECT_VERSION}")
  target_link_libraries(page_session_fuzzer PRIVATE vantorel_engine_analysis
    nlohmann_json::nlohmann_json)
  # Optimised even in the Debug build: at -O0 the JSON library runs a few hundred inputs a second.
  target_compile_options(page_session_fuzzer PRIVATE -fsanitize=fuzzer -O2)
  target_link_options(page_session_fuzzer PRIVATE -fsanitize=fuzzer)
  vantorel_warnings(page_session_fuzzer)

  set(page_session_corpus ${CMAKE_CURRENT_BINARY_DIR}/page_session_corpus)
  file(MAKE_DIRECTORY ${page_session_corpus})
  add_test(NAME editor_page_session_fuzz
    COMMAND page_session_fuzzer -max_total_time=30 -timeout=10 -print_final_stats=1
      -dict=${CMAKE_CURRENT_LIST_DIR}/page_session_fuzz.dict
      ${page_session_corpus} ${CMAKE_CURRENT_LIST_DIR}/page_session_seeds)
  set_tests_properties(editor_page_session_fuzz PROPERTIES LABELS "editor;fuzz" TIMEOUT 300)
endif()

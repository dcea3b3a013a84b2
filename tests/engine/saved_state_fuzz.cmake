# libFuzzer target for parseSavedState, built only by clang (the sanitizer build of the test
# command). It compiles the settings and saved-state sources itself, so that they carry the
# fuzzer's coverage instrumentation; the test runs it for a bounded time from the committed seeds,
# writing new inputs to a corpus inside the build directory.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(engine_dir ${PROJECT_SOURCE_DIR}/engine/settings)
  add_executable(saved_state_fuzzer
    ${CMAKE_CURRENT_LIST_DIR}/saved_state_fuzzer.cpp
    ${engine_dir}/saved_state.cpp
    ${engine_dir}/saved_state_migrations.cpp
    ${engine_dir}/setting_codec.cpp
    ${engine_dir}/setting_schema.cpp
    ${engine_dir}/settings.cpp)
  target_include_directories(saved_state_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(saved_state_fuzzer PRIVATE nlohmann_json::nlohmann_json)
  # Optimised even in the Debug build: at -O0 the JSON library runs a few hundred inputs a second.
  target_compile_options(saved_state_fuzzer PRIVATE -fsanitize=fuzzer -O2)
  target_link_options(saved_state_fuzzer PRIVATE -fsanitize=fuzzer)
  vantorel_warnings(saved_state_fuzzer)

  set(saved_state_corpus ${CMAKE_CURRENT_BINARY_DIR}/saved_state_corpus)
  file(MAKE_DIRECTORY ${saved_state_corpus})
  add_test(NAME engine_saved_state_fuzz
    COMMAND saved_state_fuzzer -max_total_time=30 -timeout=10 -print_final_stats=1
      -dict=${CMAKE_CURRENT_LIST_DIR}/saved_state_fuzz.dict
      ${saved_state_corpus} ${CMAKE_CURRENT_LIST_DIR}/saved_state_seeds)
  set_tests_properties(engine_saved_state_fuzz PROPERTIES LABELS "engine;fuzz" TIMEOUT 300)
endif()

# Integration in a real host (Debian's Ardour), normal builds only: a sanitized module cannot be
# loaded into the host.
if(TARGET vantorel_vst3_module AND NOT WIN32)
  add_executable(vst3_session_chunk_check ${CMAKE_CURRENT_LIST_DIR}/session_chunk_check.cpp)
  target_link_libraries(vst3_session_chunk_check PRIVATE vantorel_vst3 nlohmann_json::nlohmann_json)
  vantorel_warnings(vst3_session_chunk_check)
  add_test(NAME vst3_ardour_host
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ardour_host_test.sh ${VANTOREL_VST3_BUNDLE}
                   $<TARGET_FILE:vst3_session_chunk_check>)
  set_tests_properties(vst3_ardour_host PROPERTIES LABELS "vst3;host" TIMEOUT 300)
endif()

# The shared table of trace geometry cases is read at run time from the source tree.
if(TARGET editor_traces_geometry_trace_geometry_test)
  target_compile_definitions(editor_traces_geometry_trace_geometry_test PRIVATE
    VANTOREL_TRACE_GEOMETRY_CASES="${CMAKE_CURRENT_LIST_DIR}/trace_geometry_cases.json")
endif()

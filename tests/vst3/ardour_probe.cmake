# The probe build of the module, for the host tests alone: the module's own library, plus a thread
# that writes what the engines learnt of their tracks (ardour_probe.cpp), and exports whose factory
# records what the host does with the controller's views (ardour_probe_entry.cpp). Its bundle
# stays in the build tree; the tests copy it into their temporary homes.
if(TARGET vantorel_vst3_module AND NOT WIN32)
  set(probe_bundle ${CMAKE_BINARY_DIR}/probe/Vantorel.vst3)
  add_library(vst3_probe_module MODULE ${CMAKE_CURRENT_LIST_DIR}/ardour_probe_entry.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/ardour_probe.cpp)
  target_link_options(vst3_probe_module PRIVATE
    -Wl,--no-undefined -Wl,--version-script=${PROJECT_SOURCE_DIR}/vst3/module.map)
  target_link_libraries(vst3_probe_module PRIVATE vantorel_vst3)
  set_target_properties(vst3_probe_module PROPERTIES
    OUTPUT_NAME Vantorel
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${probe_bundle}/Contents/x86_64-linux
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/vst3/module.map
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  vantorel_warnings(vst3_probe_module)
  add_test(NAME vst3_ardour_probe
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ardour_probe_test.sh ${probe_bundle})
  set_tests_properties(vst3_ardour_probe PROPERTIES LABELS "vst3;host" TIMEOUT 300)
  add_test(NAME vst3_ardour_gui
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/ardour_gui_test.sh ${probe_bundle})
  set_tests_properties(vst3_ardour_gui PROPERTIES LABELS "vst3;host" TIMEOUT 300)
endif()

# The module in a Windows process: a host of ours, cross-built too, loads the bundle's DLL as a
# host does and reaches the plug-in through its exports alone, so it links none of our code.
if(WIN32 AND TARGET vantorel_vst3_module)
  add_executable(vst3_module_host_win ${CMAKE_CURRENT_LIST_DIR}/module_host_win.cpp)
  target_include_directories(vst3_module_host_win PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vst3_module_host_win PRIVATE vst3_sdk_hosting GTest::gtest
                                                     nlohmann_json::nlohmann_json)
  vantorel_warnings(vst3_module_host_win)
  add_dependencies(vst3_module_host_win vantorel_vst3_module)

  get_filename_component(bundle_folder ${VANTOREL_VST3_BUNDLE} DIRECTORY)
  get_filename_component(bundle_name ${VANTOREL_VST3_BUNDLE} NAME)
  add_test(NAME vst3_module_host COMMAND vst3_module_host_win ${bundle_name}
           WORKING_DIRECTORY ${bundle_folder})
  set_tests_properties(vst3_module_host PROPERTIES LABELS "vst3;host" TIMEOUT 300)
endif()

if(WIN32 AND TARGET vantorel_vst3_module AND CMAKE_OBJDUMP)
  add_test(NAME vst3_module_exports
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/module_exports_test.sh ${CMAKE_OBJDUMP}
                   $<TARGET_FILE:vantorel_vst3_module>)
  set_tests_properties(vst3_module_exports PROPERTIES LABELS vst3)
endif()

# The VST 3 unit tests drive the plug-in through the SDK's ready-made host classes
# (HostApplication, HostMessage, MemoryStream), which the plug-in itself never links.
file(GLOB vst3_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(source ${vst3_tests})
  get_filename_component(name ${source} NAME_WE)
  if(TARGET vst3_${name})
    target_link_libraries(vst3_${name} PRIVATE vst3_sdk_hosting)
  endif()
endforeach()

# The round-trip benchmark's launcher (not a test, not in ctest): the real
# context and command handler around a window that opens a given URL.
if(TARVELO_BUILD_TESTS)
  add_executable(bridge_bench_launcher ${CMAKE_CURRENT_LIST_DIR}/bridge_launcher.cpp)
  target_link_libraries(bridge_bench_launcher PRIVATE tarvelo_commands tarvelo_context
    tarvelo_pages tarvelo_platform)
  set_target_properties(bridge_bench_launcher PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()

# Start-and-wait time of a short outside program from a large process (not a
# test, not in ctest): build/bench/spawn_bench [MIB] [RUNS] [PROGRAM].
add_executable(spawn_bench ${CMAKE_CURRENT_LIST_DIR}/spawn_bench.cpp)
target_link_libraries(spawn_bench PRIVATE tarvelo_os)
set_target_properties(spawn_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
